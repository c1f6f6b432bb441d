#!/bin/sh
# Runs a command in a private network namespace with loopback up, for tests that serve
# the panel's TCP port 21 on 127.0.0.x: no privileges needed, and no other test or
# program on the host meets their traffic. Where no namespace can be made the command
# runs as it is with VEXA_NO_NETNS=1, and such a test skips itself unless it is root.
if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
  for netns in "unshare --net --map-current-user --keep-caps" "unshare -rn"; do
    if $netns true 2>/dev/null; then
      VEXA_IN_NETNS=1 exec $netns "$0" "$@"
    fi
  done
  VEXA_NO_NETNS=1 exec "$@"
fi
PATH=$PATH:/usr/sbin:/sbin ip link set lo up || exit 1
exec "$@"
