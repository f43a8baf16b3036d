# Sourced by every script that runs JavaScript: puts the project's own Node.js and npm first on
# PATH, installing them into tools/node/node_modules when they are missing or their lock changed.
# Both are npm packages pinned with their integrity in tools/node/package-lock.json (the Node.js
# one carries the official binary), so the machine's own Node.js, whatever its version, is never
# what builds, tests or runs anything. Only the first install needs an npm client to download
# them: the machine's, or Debian's package when it has none.

lectern_node_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node"
lectern_node_bin="$lectern_node_dir/node_modules/.bin"
LECTERN_NODE_VERSION="$(sed -n 's/.*"node-linux-[a-z0-9]*": "\([0-9.]*\)".*/\1/p' "$lectern_node_dir/package.json" | head -1)"
export LECTERN_NODE_VERSION

lectern_node_ready() {
  [ -x "$lectern_node_bin/node" ] && [ -x "$lectern_node_bin/npm" ] &&
    [ ! "$lectern_node_dir/package-lock.json" -nt "$lectern_node_dir/node_modules/.package-lock.json" ] &&
    [ "$("$lectern_node_bin/node" --version 2> /dev/null)" = "v$LECTERN_NODE_VERSION" ]
}

if ! lectern_node_ready; then
  case "$(uname -m)" in
    x86_64 | aarch64) ;;
    *)
      echo "tools/node.sh: no Node.js package for this processor ($(uname -m)); the project brings Node.js for x86_64 and aarch64 Linux" >&2
      exit 1
      ;;
  esac
  if [ -x "$lectern_node_bin/npm" ] && [ -x "$lectern_node_bin/node" ] && "$lectern_node_bin/node" --version > /dev/null 2>&1; then
    lectern_npm=("$lectern_node_bin/node" "$lectern_node_dir/node_modules/npm/bin/npm-cli.js")
  else
    if ! command -v npm > /dev/null 2>&1; then
      echo "tools/node.sh: installing Debian's npm once, to download the project's Node.js" >&2
      lectern_sudo=""
      [ "$(id -u)" -eq 0 ] || lectern_sudo="sudo"
      DEBIAN_FRONTEND=noninteractive $lectern_sudo apt-get update -q
      DEBIAN_FRONTEND=noninteractive $lectern_sudo apt-get install -y -q --no-install-recommends npm
    fi
    lectern_npm=(npm)
  fi
  echo "tools/node.sh: installing Node.js $LECTERN_NODE_VERSION into tools/node" >&2
  # --ignore-scripts: the two packages need no install step, and nothing downloaded runs here.
  (cd "$lectern_node_dir" && "${lectern_npm[@]}" ci --ignore-scripts --no-audit --no-fund --loglevel=error) || {
    echo "tools/node.sh: could not install Node.js $LECTERN_NODE_VERSION (see npm's message above)" >&2
    exit 1
  }
  lectern_node_ready || {
    echo "tools/node.sh: Node.js $LECTERN_NODE_VERSION did not install into $lectern_node_bin" >&2
    exit 1
  }
fi

export PATH="$lectern_node_bin:$PATH"
# Native add-ons would build against this Node.js's own headers, not the machine's.
export npm_config_nodedir="$lectern_node_dir/node_modules/node-linux-$([ "$(uname -m)" = aarch64 ] && echo arm64 || echo x64)"
hash -r
