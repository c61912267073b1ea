#!/usr/bin/env bash
# The dependency set-up under concurrency and damage, on a cache of its own
# holding only LuaJIT (the quickest dependency to build):
#  - two set-ups started at once on an empty cache: one waits for the other,
#    both succeed, and the cache entry they leave links;
#  - an entry marked done whose library is not a Windows archive is built
#    again instead of being trusted;
#  - what an interrupted run left (scratch and half-installed folders) is
#    swept before the next run.
# Prints "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
setup=$1
cache=$(mktemp -d /tmp/tavro-setup-test.XXXXXX)
trap 'rm -rf "$cache"' EXIT
export TAVRO_DEPS=$cache TAVRO_SETUP_ONLY=luajit
passed=0 failed=0
check() { # check <description> <command...>
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $what"
  else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
entry() { # the LuaJIT entry's folder
  local d
  for d in "$cache"/luajit-*; do
    case $d in *.new|*.old) continue ;; esac
    [ -d "$d" ] && { echo "$d"; return; }
  done
}
links() { # the cross linker resolves the engine's entry from the cached library
  local d t
  d=$(entry); [ -n "$d" ] || return 1
  t=$(mktemp -d)
  printf '#include <lauxlib.h>\nint main(void){lua_State*L=luaL_newstate();if(L)lua_close(L);return 0;}\n' > "$t/m.c"
  x86_64-w64-mingw32-gcc-posix -static -I"$d/include" "$t/m.c" -o "$t/m.exe" -L"$d/lib" -lluajit >/dev/null 2>&1
  local rc=$?; rm -rf "$t"; return $rc
}

# Two at once on an empty cache.
"$setup" > "$cache.a.log" 2>&1 & a=$!
sleep 0.5
"$setup" > "$cache.b.log" 2>&1 & b=$!
wait $a; rc_a=$?
wait $b; rc_b=$?
check "first set-up succeeds" [ $rc_a = 0 ]
check "second set-up succeeds" [ $rc_b = 0 ]
check "one of them waited for the other" grep -q "waiting for another set-up" "$cache.a.log" "$cache.b.log"
check "LuaJIT was built once" [ "$(cat "$cache.a.log" "$cache.b.log" | grep -c 'building luajit')" = 1 ]
check "the cache entry is marked done" [ -f "$(entry)/.done" ]
check "the cached library links" links
rm -f "$cache.a.log" "$cache.b.log"

# A damaged entry: a Linux archive under the Windows name, still marked done.
t=$(mktemp -d)
echo 'int luaL_newstate(void){return 0;}' > "$t/f.c"
gcc -c "$t/f.c" -o "$t/f.o" && rm -f "$(entry)/lib/libluajit.a" && ar rcs "$(entry)/lib/libluajit.a" "$t/f.o"
rm -rf "$t"
out=$("$setup" 2>&1); rc=$?
check "a damaged entry is reported" grep -q "is damaged" <<<"$out"
check "a damaged entry is rebuilt" [ $rc = 0 ]
check "the rebuilt library links" links

# Leftovers of an interrupted run.
mkdir -p "$cache/src/luajit.ABCDEF/junk" "$(entry).new"
out=$("$setup" 2>&1); rc=$?
check "set-up after an interruption succeeds" [ $rc = 0 ]
check "scratch leftovers are swept" [ ! -e "$cache/src/luajit.ABCDEF" ]
check "half-installed leftovers are swept" [ ! -e "$(entry).new" ]

echo "$passed passed, $failed failed"
[ $failed = 0 ]
