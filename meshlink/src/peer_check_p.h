// SPDX-License-Identifier: MIT
// The caller's check of who runs the daemon (meshlink_set_peer_check).
#pragma once

#include "meshlink/meshlink.h"

namespace meshlink {

// True when no check is set or the check trusts the owner of fd's peer.
bool peer_trusted(int fd);

}  // namespace meshlink
