#!/usr/bin/env bash
# The talon.receivers collection's offline checks: ansible-test's sanity
# tests that need nothing from the network (those that install packages
# from PyPI are left out), ansible-doc of each module, and the unit tests
# with pytest.
set -euo pipefail
# Without its tools the check cannot run: skipped (exit 77), saying which is
# missing (scripts/test installs them).
for tool in ansible-test ansible-doc git; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (Debian's ansible-core and git)"; exit 77; }
done
/usr/bin/python3 -c 'import pytest' 2>/dev/null ||
  { echo "SKIPPED: pytest is not installed (Debian's python3-pytest)"; exit 77; }
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/talon-ansible-sanity.XXXXXX")
trap 'rm -rf "$work"' EXIT
# ansible-test works on a collection in a git tree of its own, and writes there.
cp -r "$repo/ansible/ansible_collections" "$work/"
collection=$work/ansible_collections/talon/receivers
(cd "$collection" && git init -q . && git add -A)
export HOME=$work/home ANSIBLE_NOCOLOR=1
tests=(action-plugin-docs changelog compile empty-init future-import-boilerplate ignores line-endings
       metaclass-boilerplate no-assert no-basestring no-dict-iteritems no-dict-iterkeys no-dict-itervalues
       no-get-exception no-illegal-filenames no-main-display no-smart-quotes no-unicode-literals replace-urlopen
       shebang shellcheck symlinks use-argspec-type-path use-compat-six)
(cd "$collection" && ansible-test sanity --python "$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
  $(printf -- '--test %s ' "${tests[@]}") 2>&1 | grep -v 'locale "C.UTF-8"')
for module in config info fleet; do
  ANSIBLE_COLLECTIONS_PATH=$work ansible-doc "talon.receivers.$module" >"$work/doc.txt" 2>&1 ||
    { cat "$work/doc.txt"; echo "FAILED: ansible-doc talon.receivers.$module" >&2; exit 1; }
  grep -q "EXAMPLES" "$work/doc.txt" && grep -q "RETURN VALUES" "$work/doc.txt" ||
    { cat "$work/doc.txt"; echo "FAILED: ansible-doc talon.receivers.$module lacks examples or return values" >&2; exit 1; }
done
cd "$work" && PYTHONPATH=$work /usr/bin/python3 -m pytest -q -p no:cacheprovider "$collection/tests/unit"
