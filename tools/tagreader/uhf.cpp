// SPDX-License-Identifier: MIT
// uhf version|identify|tid|list: queries of the 900 MHz UHF reader.
#include <string>

#include "cli.h"
#include "device_path_p.h"
#include "tagreader/rfid_900M.h"

namespace tool {

namespace {

// Answers one query of the UHF reader and prints the result. The words are checked first, then the
// path is set and probed, and a Registration keeps the driver running until run_uhf returns. The
// version, identify and TID calls report success as 1, unlike the path setter, which uses 0.
const char kUhfUsage[] = "usage: uhf version | uhf identify | uhf tid [EPC] | uhf list";

// The driver's commands run while it is registered (which also opens the device).
struct Registration {
    // No callback is given, since the answers come from direct calls. The result is not looked at,
    // which is why run_uhf probes the device beforehand.
    Registration() { crfid_900M_multi_reader_register(nullptr, 0); }
    ~Registration() { crfid_900M_multi_reader_unregister(); }
};

bool all_zero(const unsigned char *b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

}  // namespace

int run_uhf(const Args &args)
{
    const auto &w = args.words;
    if (w.size() < 2)
        return fail(kUsage, kUhfUsage);
    const std::string &sub = w[1];
    const std::string what = "uhf " + sub;
    unsigned char given_epc[12] = {};
    // A third word is accepted for tid alone; "uhf list x" fails the count check below.
    const bool tid_with_epc = sub == "tid" && w.size() == 3;
    if (sub != "version" && sub != "identify" && sub != "tid" && sub != "list")
        return fail(kUsage, "unknown command " + what + "; " + kUhfUsage);
    if (w.size() != 2 && !tid_with_epc)
        return fail(kUsage, what + ": wrong number of operands; " + kUhfUsage);
    if (tid_with_epc && !parse_hex(w[2], 12, given_epc))
        return fail(kUsage, what + ": bad EPC " + w[2] + " (24 hex digits)");

    // The default is filled in here because check_device needs a real path to open.
    const std::string device = args.device.empty() ? tagreader::kDefaultDevice : args.device;
    if (crfid_900M_set_device(device.c_str()) != 0)
        return fail(kUsage, "bad device path");
    const int checked = check_device(device);
    if (checked != kOk)
        return checked;

    Registration reg;
    const std::string no_answer = what + ": no answer from the reader";
    if (sub == "version") {
        unsigned char v[2] = {};
        if (crfid_900M_read_reader_version(0, v) != 1)
            return fail(kFailed, no_answer);
        std::fprintf(out(), "%u.%u\n", v[0], v[1]);
        return kOk;
    }
    // For tid without an operand, the identified EPC lands in given_epc and the code goes on to
    // the TID query, just as if it had been typed.
    if (sub == "identify" || (sub == "tid" && !tid_with_epc)) {
        if (crfid_900M_epc_identify(given_epc) != 1)
            return fail(kFailed, what + ": no tag");
        if (sub == "identify") {
            std::fprintf(out(), "%s\n", to_hex(given_epc, 12).c_str());
            return kOk;
        }
    }
    if (sub == "tid") {
        // The library wants one byte per int, so the EPC is widened here and the TID narrowed
        // again afterwards: e2 travels as 226.
        int epc[12];
        int tid[8] = {};
        for (int i = 0; i < 12; ++i)
            epc[i] = given_epc[i];
        if (crfid_900M_get_tid_data(0, epc, tid) != 1)
            return fail(kFailed, no_answer);
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(tid[i]);
        std::fprintf(out(), "%s %s\n", to_hex(given_epc, 12).c_str(), to_hex(bytes, 8).c_str());
        return kOk;
    }
    // list: up to ten EPCs, ending at the first all-zero record.
    unsigned char epcs[120] = {};
    // The buffer starts zeroed, so records left unfilled end the loop; an empty list prints
    // nothing and still succeeds.
    crfid_900M_get_rfid_data_again(epcs);
    // Ten records of 12 bytes fill the 120 exactly. The bound is tested before all_zero, which
    // would otherwise read past the end at k = 10.
    for (int k = 0; k < 10 && !all_zero(epcs + 12 * k, 12); ++k) {
        std::fprintf(out(), "%s\n", to_hex(epcs + 12 * k, 12).c_str());
    }
    return kOk;
}

}  // namespace tool
