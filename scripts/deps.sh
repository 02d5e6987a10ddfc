#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with; quick when all are present.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
      qt6-base-dev qt6-multimedia-dev libqt6multimedia6 qt6-qpa-plugins
      gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
      libcrypto++-dev zlib1g-dev libbz2-dev libicu-dev
      libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libreadline-dev
      qt6-translations-l10n fonts-liberation xvfb xauth)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
