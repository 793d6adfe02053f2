# Shell functions for the scripts that build and test Velmora on a given Python (source this file).

# check_python <python> <major.minor>: succeeds when <python> runs, is Python <major.minor>, has
# its development headers and can make virtual environments; otherwise prints why not.
check_python() {
    local out status=0
    out=$("$1" - "$2" 2>/dev/null <<'EOF'
import os, sys, sysconfig
if "%d.%d" % sys.version_info[:2] != sys.argv[1]:
    print("is Python %d.%d" % sys.version_info[:2])
elif not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")):
    print("has no development headers (Python.h)")
else:
    try:
        import ensurepip, venv
    except ImportError:
        print("cannot make virtual environments (no ensurepip)")
    else:
        sys.exit(0)
sys.exit(7)
EOF
    ) || status=$?
    case $status in
        0) return 0 ;;
        7) echo "$1 $out" ;;
        *) echo "$1 does not run" ;;
    esac
    return 1
}

# find_python <major.minor>: prints the path of a Python of that version that can build Velmora,
# looking, in this order, at
#   1. the interpreter that $PYTHON<major><minor> names (PYTHON313 for 3.13): when it is set,
#      it must do, or this fails (status 1);
#   2. python<major.minor> on PATH (a pyenv shim that refuses to run, because another version is
#      selected, is passed over);
#   3. pyenv's installed versions <major.minor>.N, newest first (under `pyenv root`, else
#      $PYENV_ROOT, else ~/.pyenv).
# Without one it says on stderr what it looked at and returns 3.
find_python() {
    local version=$1 var="PYTHON${1//./}" root dir found reason
    local -a tried=()
    if [ -n "${!var:-}" ]; then
        if reason=$(check_python "${!var}" "$version"); then
            command -v "${!var}"
            return 0
        fi
        echo "$var names an interpreter that cannot build Velmora: $reason" >&2
        return 1
    fi
    tried+=("$var is not set")
    if found=$(command -v "python$version"); then
        if reason=$(check_python "$found" "$version"); then
            echo "$found"
            return 0
        fi
        tried+=("$reason")
    else
        tried+=("no python$version on PATH")
    fi
    root=$(pyenv root 2>/dev/null) || root=${PYENV_ROOT:-$HOME/.pyenv}
    found=""
    for dir in $(ls -d "$root/versions/$version".* 2>/dev/null | grep -E "/$version\.[0-9]+$" | sort -V -r); do
        if reason=$(check_python "$dir/bin/python$version" "$version"); then
            echo "$dir/bin/python$version"
            return 0
        fi
        tried+=("$reason")
        found=yes
    done
    [ -n "$found" ] || tried+=("no pyenv version $version.N under $root")
    local IFS=";"
    echo "no Python $version that can build Velmora: ${tried[*]}" | sed 's/;/; /g' >&2
    return 3
}

# ensure_venv <dir> <python>: makes <dir> a virtual environment of <python> unless it is one
# already; one made from another interpreter or version is made anew.
ensure_venv() {
    local dir=$1 python=$2 want have
    local probe='import os, sys; print(sys.version, os.path.realpath(sys._base_executable))'
    want=$("$python" -c "$probe")
    have=$("$dir/bin/python" -c "$probe" 2>/dev/null || true)
    if [ "$want" != "$have" ]; then
        "$python" -m venv --clear "$dir"
    fi
}

# python_version <python>: prints <major.minor> of <python>.
python_version() {
    "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'
}

# deps_start <pip install command...>: starts installing Velmora's run-time and test requirements,
# as pyproject.toml names them, with <pip install command> in the background, so that they install
# while the modules compile (the one waits mostly on the network and the disk, the other keeps
# the processors busy). deps_wait waits for it, prints pip's output and fails, saying so, when pip
# failed. A script that exits before that (a failed build) lets pip finish first, so that no
# package is left half installed. Both set the script's EXIT trap (deps_wait clears it): a script
# that uses them sets no trap of its own.
deps_start() {
    DEPS_PID=""
    DEPS_DIR=$(mktemp -d)
    trap '[ -z "$DEPS_PID" ] || wait "$DEPS_PID" 2>/dev/null || true; rm -rf "$DEPS_DIR"' EXIT
    "$1" - >"$DEPS_DIR/requirements.txt" <<'PY'
import tomllib
project = tomllib.load(open("pyproject.toml", "rb"))["project"]
print("\n".join(project["dependencies"] + project["optional-dependencies"]["test"]))
PY
    "$@" -r "$DEPS_DIR/requirements.txt" >"$DEPS_DIR/log" 2>&1 &
    DEPS_PID=$!
}
deps_wait() {
    local status=0
    if kill -0 "$DEPS_PID" 2>/dev/null; then
        echo "waiting for the dependencies to finish installing..."
    fi
    wait "$DEPS_PID" || status=$?
    cat "$DEPS_DIR/log"
    rm -rf "$DEPS_DIR"
    trap - EXIT
    if [ "$status" -ne 0 ]; then
        echo "installing Velmora's dependencies failed (pip's output above)" >&2
    fi
    return "$status"
}

# leg_env <leg> <constraints file>: the virtual environment of one of CI's legs,
# build/venv-<leg>-<major.minor>, made from the Python that $PYTHON names (python3 by default),
# with the build tools installed at <constraints file>. Sets py (its Python) and pip (its pip
# install command, quiet, at <constraints file>).
leg_env() {
    local python=${PYTHON:-python3} venv
    venv=build/venv-$1-$(python_version "$python")
    ensure_venv "$venv" "$python"
    py="$venv/bin/python"
    pip=("$py" -m pip install -q --disable-pip-version-check -c "$2")
    "${pip[@]}" scikit-build-core pybind11 ninja cmake
}
