#!/usr/bin/env bash
# Writes vulkan_glfw_shaders.h, the SPIR-V of the Vulkan example's shaders
# as C arrays, from shaders/picture.vert and shaders/picture.frag
# (glslang-tools' glslangValidator). Run after changing a shader:
#   bash examples/shaders/generate.sh [OUTPUT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../vulkan_glfw_shaders.h}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
glslangValidator -V --quiet --vn kVertexShader -o "$work/vert.h" "$here/picture.vert" >/dev/null
glslangValidator -V --quiet --vn kFragmentShader -o "$work/frag.h" "$here/picture.frag" >/dev/null
{
  echo "// The SPIR-V of shaders/picture.vert and shaders/picture.frag, made by"
  echo "// examples/shaders/generate.sh (glslangValidator -V --vn NAME); do not edit."
  echo "#ifndef TAVIX_EXAMPLES_VULKAN_GLFW_SHADERS_H"
  echo "#define TAVIX_EXAMPLES_VULKAN_GLFW_SHADERS_H"
  echo "#include <stdint.h>"
  grep -v -e '^[[:space:]]*//' -e 'pragma once' "$work/vert.h"
  grep -v -e '^[[:space:]]*//' -e 'pragma once' "$work/frag.h"
  echo "#endif"
} >"$out"
