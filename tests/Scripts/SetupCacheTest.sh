#!/usr/bin/env bash
# The dependency set-up under concurrency and damage, on a cache of its own
# holding only LuaJIT (the quickest dependency to build). One part a run, so
# that the parts run side by side, each on its own cache:
#  concurrent: two set-ups started at once on an empty cache: one waits for
#              the other, both succeed, and the cache entry they leave links;
#  damaged:    an entry marked done whose library is not a Windows archive is
#              built again instead of being trusted;
#  leftovers:  what an interrupted run left (scratch and half-installed
#              folders) is swept before the next run.
# The last two start from a copy of the LuaJIT entry of the dependency cache
# (TAVRO_DEPS, else /var/cache/tavro3d-deps), which the set-up then finds
# cached; without one there, or with one of another version, the set-up
# builds it first.
# Usage: SetupCacheTest.sh <setup script> <part>
# Prints "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
setup=$1 part=$2
deps=${TAVRO_DEPS:-/var/cache/tavro3d-deps}
cache=$(mktemp -d /tmp/tavro-setup-test.XXXXXX)
trap 'rm -rf "$cache" "$cache".*.log' EXIT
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

# A good LuaJIT entry in the test's cache: the dependency cache's, copied,
# then confirmed (or built) by a set-up.
seed() {
  local source
  source=$(basename "$(readlink "$deps/luajit" 2>/dev/null)")
  if [ -n "$source" ] && [ -f "$deps/$source/.done" ] && cp -a "$deps/$source" "$cache/"; then
    echo "starting from a copy of $deps/$source"
  else
    echo "no LuaJIT entry in $deps: building one"
  fi
  local out rc
  out=$("$setup" 2>&1); rc=$?
  if grep -q "building luajit" <<<"$out"; then echo "the set-up built LuaJIT"; fi
  check "a good entry to start from" [ $rc = 0 ] && [ -f "$(entry)/.done" ]
}

concurrent() {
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
}

# A Linux archive under the Windows name, still marked done.
damaged() {
  seed
  local t out rc
  t=$(mktemp -d)
  echo 'int luaL_newstate(void){return 0;}' > "$t/f.c"
  gcc -c "$t/f.c" -o "$t/f.o" && rm -f "$(entry)/lib/libluajit.a" && ar rcs "$(entry)/lib/libluajit.a" "$t/f.o"
  rm -rf "$t"
  out=$("$setup" 2>&1); rc=$?
  check "a damaged entry is reported" grep -q "is damaged" <<<"$out"
  check "a damaged entry is rebuilt" [ $rc = 0 ]
  check "the rebuilt library links" links
}

leftovers() {
  seed
  local out rc
  mkdir -p "$cache/src/luajit.ABCDEF/junk" "$(entry).new"
  out=$("$setup" 2>&1); rc=$?
  check "set-up after an interruption succeeds" [ $rc = 0 ]
  check "scratch leftovers are swept" [ ! -e "$cache/src/luajit.ABCDEF" ]
  check "half-installed leftovers are swept" [ ! -e "$(entry).new" ]
}

case $part in
  concurrent|damaged|leftovers) $part ;;
  *) echo "unknown part '$part' (concurrent, damaged or leftovers)"; exit 2 ;;
esac
echo "$passed passed, $failed failed"
[ $failed = 0 ]
