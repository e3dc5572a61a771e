#!/usr/bin/env bash
# Checks that the programs of each build directory given run on a processor
# without AVX and give the same bytes there:
# - no source file is compiled with an -m flag (compile_commands.json);
# - vector (VEX) instructions appear only in the AVX2 kernel's functions,
#   not in code the linker may have taken from an AVX2-compiled file;
# - morvane and morvane-gen, run under qemu-x86_64 -cpu Nehalem (Debian
#   qemu-user), write the bytes they write natively, and so does morvane-mpi
#   (two ranks under mpiexec) where the build has it.
#   scripts/check-no-avx.sh build/mpi build/debug
set -euo pipefail

qemu=(qemu-x86_64 -cpu Nehalem)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "check-no-avx: $*" >&2; failed=1; }

for build in "$@"; do
  if grep -Eo '(^| )-m(avx|sse|fma|arch|tune|bmi|f16c)[^ ]*' "$build/compile_commands.json" | sort -u | grep .; then
    fail "$build: a file is compiled with an -m flag"
  fi
  programs=(morvane morvane-gen)
  [ -x "$build/morvane-mpi" ] && programs+=(morvane-mpi)
  for program in "${programs[@]}"; do
    # Functions holding an instruction on xmm/ymm/zmm registers with a VEX
    # mnemonic (v...), other than the AVX2 kernel's own.
    stray="$(objdump -d --no-show-raw-insn -C "$build/$program" | awk '
      /^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); next }
      $2 ~ /^v[a-z0-9]+$/ && $0 ~ /%[xyz]mm/ { if (name !~ /avx2/ && !(name in seen)) { seen[name] = 1; print name } }')"
    if [ -n "$stray" ]; then
      fail "$build/$program: VEX instructions outside the AVX2 kernel:"$'\n'"$stray"
    fi
  done

  runs=("65 47 30 5" "128 96 200 11 -300 800 50 120" "6 4 3 7" "300 2 9")
  for numbers in "${runs[@]}"; do
    # shellcheck disable=SC2086
    "$build/morvane" "$work/native.raw" $numbers >/dev/null
    # shellcheck disable=SC2086
    "${qemu[@]}" "$build/morvane" "$work/emulated.raw" $numbers >/dev/null
    cmp -s "$work/native.raw" "$work/emulated.raw" || fail "$build/morvane $numbers: bytes differ without AVX"
  done
  for format in r16 png16; do
    "$build/morvane-gen" -q --format "$format" --preview "$work/native.png" "$work/native.map" 200 150 120 3
    "${qemu[@]}" "$build/morvane-gen" -q --format "$format" --preview "$work/emulated.png" \
      "$work/emulated.map" 200 150 120 3
    cmp -s "$work/native.map" "$work/emulated.map" || fail "$build/morvane-gen $format: bytes differ without AVX"
    cmp -s "$work/native.png" "$work/emulated.png" || fail "$build/morvane-gen: previews differ without AVX"
  done
  if [ -x "$build/morvane-mpi" ]; then
    # Open MPI: as root, ranks not bound to one core each.
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_hwloc_base_binding_policy=none \
      OMPI_MCA_rmaps_base_oversubscribe=1
    "$build/morvane-gen" -q "$work/native.png" 200 150 120 3
    mpiexec -n 2 "${qemu[@]}" "$build/morvane-mpi" -q "$work/emulated.png" 200 150 120 3
    cmp -s "$work/native.png" "$work/emulated.png" || fail "$build/morvane-mpi: bytes differ without AVX"
  fi
  if MORVANE_KERNEL=avx2 "${qemu[@]}" "$build/morvane" "$work/x.raw" 8 8 1 2>/dev/null; then
    fail "$build/morvane: MORVANE_KERNEL=avx2 was accepted on a processor without AVX2"
  fi
  [ "$failed" -eq 0 ] && echo "check-no-avx: $build runs without AVX, with the same bytes"
done
exit "$failed"
