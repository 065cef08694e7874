#!/usr/bin/env bash
# Compiles every C++ code block of the README and the guide (docs/*.md), so
# that the documentation cannot drift from the headers. A block that
# includes no tavix header gets all of them. A block is compiled as written,
# as a file of its own; a block that is a fragment (statements, as most
# examples are) is compiled as the body of a function, its #include lines
# kept at the top.
#   scripts/check-docs.sh [BUILD_DIR]   BUILD_DIR holds tavix's generated headers (default build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cxx="${CXX:-c++}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavix-docs.XXXXXX")"
trap 'rm -rf "$work"' EXIT

flags=(-std=c++17 -Wall -Wextra -Werror -Wno-unused-variable -Wno-unused-but-set-variable
       -Wno-unused-function -fsyntax-only -I"$root/loader/include")
[ -d "$build/loader/include" ] && flags+=(-I"$build/loader/include")
[ -d "$build/include" ] && flags+=(-I"$build/include")

headers=""
for h in "$root"/loader/include/tavix/*.h; do headers="$headers#include <tavix/$(basename "$h")>\n"; done

# Every ```cpp block, written to its own file.
blocks=0
for doc in "$root/README.md" "$root"/docs/*.md; do
  [ -f "$doc" ] || continue
  awk -v dir="$work" -v doc="$(basename "$doc")" -v headers="$headers" '
    /^```cpp[[:space:]]*$/ { inside = 1; text = ""; first = NR + 1; next }
    /^```[[:space:]]*$/ && inside {
      inside = 0
      if (text !~ /#include <tavix\//) text = headers text
      n++
      file = sprintf("%s/%s-%03d.cpp", dir, doc, n)
      printf "// %s line %d\n%s", doc, first, text > file
      close(file)
      next
    }
    inside { text = text $0 "\n" }
  ' "$doc"
done

failed=0
for block in "$work"/*.cpp; do
  [ -f "$block" ] || continue
  blocks=$((blocks + 1))
  where="$(head -n1 "$block" | sed 's|^// ||')"
  if "$cxx" "${flags[@]}" "$block" 2>"$block.whole.log"; then continue; fi
  # A fragment: its statements go into a function.
  {
    grep -E '^[[:space:]]*#' "$block"
    echo "void documentedExample() {"
    grep -vE '^[[:space:]]*#' "$block"
    echo "}"
  } >"$block.body.cpp"
  if "$cxx" "${flags[@]}" "$block.body.cpp" 2>"$block.body.log"; then continue; fi
  echo "FAILED: the code block at $where compiles neither as a file nor as a function body:"
  sed 's/^/  /' "$block.body.log" | head -20
  failed=$((failed + 1))
done
echo "documentation: $blocks code blocks compiled, $failed failed"
[ "$failed" -eq 0 ]
