# shellcheck shell=bash
# Shared by the install and package checks: keying the shipped example with
# a pfhost found in an installed tree, with no variable pointing it anywhere.

# key_example PFHOST EXAMPLES_DIR OUT: the README's example, written to OUT.
key_example() {
  env -u PFHOST_PLUGIN_PATH -u PFHOST_INJECT_ERROR "$1" render "$2/idmatte.png" "$3" \
    --set "Enabled Color Num=2" --set "Color[1]=#E6194B" --set "Color[2]=#42D4F480" --quiet
}

# check_installed_tree PREFIX REFERENCE_PNG SOURCE_DIR WORK_DIR: the installed
# pfhost finds the installed module (and no other), keys the installed example
# byte for byte as the build tree does, and no installed file names the
# source or build tree.
check_installed_tree() {
  local prefix=$1 reference=$2 source_dir=$3 work=$4
  local pfhost=$prefix/bin/pfhost
  [[ -x $pfhost ]] || fail "$pfhost is not installed"
  local list
  list=$(env -u PFHOST_PLUGIN_PATH "$pfhost" list --json) || fail "$pfhost list failed"
  local modules
  modules=$(/usr/bin/python3 -c '
import json, sys
j = json.load(sys.stdin)
print("\n".join(m["file"] for m in j["modules"]))
print("from:" + ",".join(s["from"] for s in j["searched"] if s["exists"]))
' <<<"$list")
  local want
  want=$(realpath "$prefix/lib/pfhost/plug-ins/Solvane.so")
  [[ $modules == "$want"$'\n'"from:installed" ]] ||
    fail "$pfhost found other modules than $want, or searched elsewhere:"$'\n'"$modules"
  key_example "$pfhost" "$prefix/share/doc/pfhost/examples" "$work/keyed.png" ||
    fail "$pfhost could not key the installed example"
  cmp "$reference" "$work/keyed.png" || fail "$pfhost keyed the example differently from the build tree"
  if grep -rlF -- "$source_dir" "$prefix"; then
    fail "installed files above name the source or build tree ($source_dir)"
  fi
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
