"""Morvane's heightmaps from Python: numpy arrays out, files in, the same bytes.

    import morvane
    heights = morvane.generate(1025, 1025, 2000, seed=7, viscosity=10)
    morvane.write("terrain.tif", heights, height_range=(0, 1500))

generate returns the final heights as a float32 array of shape (height, width)
that owns the library's grid; write normalises them and writes any of
morvane.formats() through the library's writers and safe writes, so that the
file is morvane-gen's for the same arguments.
"""

from . import _morvane
from ._arguments import one_line_type_errors
from ._morvane import HeightGrid, __version__, formats, options  # noqa: F401

erode = one_line_type_errors(_morvane.erode)
generate = one_line_type_errors(_morvane.generate)
most_octaves = one_line_type_errors(_morvane.most_octaves)
normalise = one_line_type_errors(_morvane.normalise)
number_range = one_line_type_errors(_morvane.number_range)
preview = one_line_type_errors(_morvane.preview)
write = one_line_type_errors(_morvane.write)

__all__ = ["HeightGrid", "erode", "formats", "generate", "most_octaves", "normalise", "number_range", "options",
           "preview", "write"]
