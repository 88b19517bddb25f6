// SPDX-License-Identifier: MIT
// libmosquitto, loaded when MQTT is first configured rather than at the program's start: a
// panel without mqtt/host never maps it (nor the libssl behind it), so its start-up costs
// nothing more than before. The functions keep their declared types (mosquitto.h).
#pragma once

#include <QString>

#include <mosquitto.h>

struct MosquittoApi {
    decltype(&mosquitto_lib_init) lib_init;
    decltype(&mosquitto_strerror) strerror;
    decltype(&mosquitto_connack_string) connack_string;
    decltype(&mosquitto_new) create;
    decltype(&mosquitto_destroy) destroy;
    decltype(&mosquitto_connect_callback_set) connect_callback_set;
    decltype(&mosquitto_disconnect_callback_set) disconnect_callback_set;
    decltype(&mosquitto_message_callback_set) message_callback_set;
    decltype(&mosquitto_publish_callback_set) publish_callback_set;
    decltype(&mosquitto_log_callback_set) log_callback_set;
    decltype(&mosquitto_reconnect_delay_set) reconnect_delay_set;
    decltype(&mosquitto_max_inflight_messages_set) max_inflight_messages_set;
    decltype(&mosquitto_username_pw_set) username_pw_set;
    decltype(&mosquitto_tls_set) tls_set;
    decltype(&mosquitto_tls_opts_set) tls_opts_set;
    decltype(&mosquitto_will_set) will_set;
    decltype(&mosquitto_connect_async) connect_async;
    decltype(&mosquitto_loop_start) loop_start;
    decltype(&mosquitto_loop_stop) loop_stop;
    decltype(&mosquitto_publish) publish;
    decltype(&mosquitto_subscribe) subscribe;
    decltype(&mosquitto_disconnect) disconnect;
};

// The library's functions, loaded (and initialised) at the first call; nullptr with the reason
// in *error when libmosquitto.so.1 is not installed or lacks one of them.
const MosquittoApi *mosquittoApi(QString *error);
