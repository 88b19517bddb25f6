// SPDX-License-Identifier: MIT
// Fuzz target: TexterPackage::loadRawPackage on arbitrary lines.
#include <texter/texter.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));

    TexterPackage fresh(line);
    TexterPackage kept(2, "kept");
    kept.loadRawPackage(line);

    // Either the line parsed (both packages agree) or nothing changed.
    const bool parsed = kept.type != 2 || kept.payload != "kept";
    if (parsed && (kept.type != fresh.type || kept.payload != fresh.payload))
        std::abort();
    if (!parsed && (fresh.type != 0 || !fresh.payload.isEmpty()) &&
        !(fresh.type == 2 && fresh.payload == "kept"))
        std::abort();
    if (parsed && fresh.payload.isEmpty())
        std::abort();

    // A valid package whose payload holds no line feed reads back as written.
    if (fresh.isValid() && !fresh.payload.contains('\n')) {
        QByteArray raw = fresh.rawPackage();
        if (raw.isEmpty() || !raw.endsWith('\n'))
            std::abort();
        raw.chop(1);
        const TexterPackage again(raw);
        if (again.type != fresh.type || again.payload != fresh.payload)
            std::abort();
    } else if (!fresh.isValid() && !fresh.rawPackage().isEmpty()) {
        std::abort();
    }
    return 0;
}
