#!/usr/bin/env bash
# Runs the program in its "simulation" self-test mode with a free loopback port for the simulation server and
# a configuration folder of its own. Usage: simulation-self-test.sh PROGRAM [PORT]
set -u
program=$1
port=${2:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/config"
ZENK_ORVEL_CONFIG_DIR="$work/config" ZENK_ORVEL_SELF_TEST=simulation ZENK_ORVEL_SIMULATION_TEST_PORT="$port" "$program"
