// SPDX-License-Identifier: MIT
#include "mosquittoapi.h"

#include <dlfcn.h>

namespace {

// Loads the MQTT library at run time and hands out one table of its functions for the whole
// process. mosquittoApi() runs load() once and keeps the outcome, good or bad, so a library
// installed after a failed load is found only after a restart. The table is given out only when
// every lookup succeeded; otherwise the caller gets the stored reason.
struct Loaded {
    MosquittoApi api{};
    QString error;
    bool ok = false;
};

// F comes from the field that to points at, and the cast accepts whatever symbol is found. The
// name and the field must therefore belong together, as the compiler cannot notice a mix-up.
template <typename F>
bool take(void *library, const char *name, F *to, QString *error)
{
    *to = reinterpret_cast<F>(dlsym(library, name));
    // A reason already recorded is kept, so the message names one missing function.
    if (!*to && error->isEmpty())
        *error = QStringLiteral("libmosquitto.so.1 has no %1").arg(QLatin1String(name));
    return *to != nullptr;
}

Loaded load()
{
    Loaded l;
    // Never unloaded: its threads and its global state live as long as the program.
    void *library = dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror() describes the latest failure and clears it, so it is read before any other dl
        // call.
        l.error = QStringLiteral("libmosquitto.so.1 cannot be loaded (%1); install libmosquitto1")
                      .arg(QString::fromLocal8Bit(dlerror()));
        return l;
    }
    MosquittoApi &a = l.api;
    QString *e = &l.error;
    // The single & does not stop at a failure as && would: every field is assigned. C++ leaves the
    // order of the operands open, so which of several missing functions is named is not fixed.
    l.ok = take(library, "mosquitto_lib_init", &a.lib_init, e) &
           take(library, "mosquitto_strerror", &a.strerror, e) &
           take(library, "mosquitto_connack_string", &a.connack_string, e) &
           take(library, "mosquitto_new", &a.create, e) &
           take(library, "mosquitto_destroy", &a.destroy, e) &
           take(library, "mosquitto_connect_callback_set", &a.connect_callback_set, e) &
           take(library, "mosquitto_disconnect_callback_set", &a.disconnect_callback_set, e) &
           take(library, "mosquitto_message_callback_set", &a.message_callback_set, e) &
           take(library, "mosquitto_publish_callback_set", &a.publish_callback_set, e) &
           take(library, "mosquitto_log_callback_set", &a.log_callback_set, e) &
           take(library, "mosquitto_reconnect_delay_set", &a.reconnect_delay_set, e) &
           take(library, "mosquitto_max_inflight_messages_set", &a.max_inflight_messages_set, e) &
           take(library, "mosquitto_username_pw_set", &a.username_pw_set, e) &
           take(library, "mosquitto_tls_set", &a.tls_set, e) &
           take(library, "mosquitto_tls_opts_set", &a.tls_opts_set, e) &
           take(library, "mosquitto_will_set", &a.will_set, e) &
           take(library, "mosquitto_connect_async", &a.connect_async, e) &
           take(library, "mosquitto_loop_start", &a.loop_start, e) &
           take(library, "mosquitto_loop_stop", &a.loop_stop, e) &
           take(library, "mosquitto_publish", &a.publish, e) &
           take(library, "mosquitto_subscribe", &a.subscribe, e) &
           take(library, "mosquitto_disconnect", &a.disconnect, e);
    // The library wants this call before its other functions, and the pointer is certain to be set
    // only when all lookups succeeded.
    if (l.ok)
        a.lib_init();
    return l;
}

}  // namespace

const MosquittoApi *mosquittoApi(QString *error)
{
    // Threads arriving during the load wait for it to finish.
    static const Loaded loaded = load();  // once, whichever thread comes first
    // error may be null; on success it is left untouched.
    if (!loaded.ok) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    // Points into the static object, so callers may keep it and must not free it.
    return &loaded.api;
}
