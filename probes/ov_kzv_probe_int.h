// --probe-services: the game-service groups that have files of their own.
#pragma once

namespace ovp {

// The VP9 decoder end to end, with pictures made by libvpx's encoder.
void kzv_vp9(void);
// The LAN socket layer on the loopback interface.
void kzv_sockets(void);

}  // namespace ovp
