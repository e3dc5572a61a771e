from os import PathLike
from typing import Callable, Literal, Optional, TypedDict

import numpy
import numpy.typing

__version__: str

class HeightGrid:
    """The library's grid behind an array of heights: the array's base."""

    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...

class FormatInfo(TypedDict):
    name: str
    family: str
    extensions: list[str]
    sample_type: str
    byte_order: Optional[str]
    header: bool

class OptionInfo(TypedDict):
    name: str
    value: str
    help: str
    default: Optional[str]

class NumberRange(TypedDict):
    lowest: float
    highest: float
    lowest_taken: bool
    highest_taken: bool
    whole: bool

def generate(
    width: int,
    height: int,
    passes: Optional[int] = None,
    *,
    seed: Optional[int] = None,
    min: float = -500.0,
    max: float = 500.0,
    viscosity: float = 100.0,
    wave_speed: float = 100.0,
    timestep: float = 0.033,
    node_distance: float = 10.0,
    edge: Literal["pinned", "free", "island", "wrap"] = "pinned",
    feature_size: Optional[float] = None,
    octaves: int = 1,
    roughness: float = 0.8,
    warp: float = 0.0,
    threads: Optional[int] = None,
    progress: Optional[Callable[[float], object]] = None,
    allow_unstable: bool = False,
) -> numpy.typing.NDArray[numpy.float32]: ...
def normalise(
    heights: numpy.typing.NDArray[numpy.float32], *, threads: Optional[int] = None
) -> numpy.typing.NDArray[numpy.float32]: ...
def preview(
    heights: numpy.typing.NDArray[numpy.float32],
    *,
    seamless: bool = False,
    threads: Optional[int] = None,
) -> numpy.typing.NDArray[numpy.uint8]: ...
def write(
    path: str | PathLike[str],
    heights: numpy.typing.NDArray[numpy.float32],
    format: Optional[str] = None,
    *,
    height_range: Optional[tuple[float, float]] = None,
    cell_size: Optional[float] = None,
    origin: Optional[tuple[float, float]] = None,
    epsg: Optional[int] = None,
    header: bool = False,
    metadata: bool = False,
    threads: Optional[int] = None,
) -> None: ...
def erode(
    heights: numpy.typing.NDArray[numpy.float32],
    steps: int,
    *,
    timestep: float = 1000.0,
    erodibility: Optional[float] = None,
    area_exponent: float = 0.5,
    slope_exponent: float = 1.0,
    diffusivity: float = 0.01,
    uplift: float = 0.0,
    deposition: float = 0.0,
    talus: float = 0.0,
    routing: str = "mfd",
    sea_level: Optional[float] = None,
    cell_size: float = 10.0,
    relief: tuple[float, float] = (0.0, 1000.0),
    wrap: Optional[bool] = None,
    threads: Optional[int] = None,
) -> numpy.typing.NDArray[numpy.float32]: ...
def formats() -> list[FormatInfo]: ...
def options() -> list[OptionInfo]: ...
def number_range(option: str, width: int, height: int) -> Optional[NumberRange]: ...
