// SPDX-License-Identifier: MIT
// card ...: the 13.56 MHz card reader/writer.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "cli.h"
#include "device_path_p.h"
#include "tagreader/rfid_13_56M.h"

namespace tool {

namespace {

// Runs one card command from the parsed words: operands are checked first, then the reader is
// opened, a card is selected, and the block or purse call is made. Usage errors therefore return
// before the device is touched. Library results are 0 for success and nonzero for failure, and
// become messages and an exit status through fail. The Reader object must outlive the library
// calls, because its destructor shuts the library down on return from run_card.
const char kCardUsage[] =
    "card search | card read BLOCK | card write BLOCK HEX | card purse read BLOCK |"
    " card purse init|inc|dec BLOCK VALUE (with --key K)";

// Text of a failed step; result 1 or 2 of the library.
std::string why(const std::string &what, int result)
{
    // Callers pass nonzero results; whatever is not 1 is worded as a refusal.
    if (result == 1)
        return what + ": no reply from the reader";
    return what + ": refused by the reader";
}

// Keeps the reader open for one command.
struct Reader {
    int status = kOk;
    explicit Reader(const Args &args)
    {
        // An empty device skips this call, so the library keeps its own default path.
        if (!args.device.empty() && crfid_13_56M_set_device(args.device.c_str()) != 0) {
            status = fail(kUsage, "bad device path");
            return;
        }
        if (crfid_13_56M_init() != 0) {
            const std::string path =
                args.device.empty() ? std::string(tagreader::kDefaultDevice) : args.device;
            const int err = errno;
            std::string why = "cannot open the card reader at " + path;
            if (err == EACCES || err == EPERM)
                why += ": permission denied (see the dialout group)";
            status = err == EBUSY ? fail(kFailed, path + ": device busy") : fail(kFailed, why);
        }
    }
    ~Reader() { crfid_13_56M_uninit(); }
};

// Finds and selects the card in the field.
int select_card(const std::string &what, unsigned char (&serial)[4])
{
    const int r = crfid_13_56M_search_card(1, serial);
    if (r == 0)
        return kOk;
    // Here 2 means an empty field, so it is caught before why() would word it as a refusal.
    if (r == 2)
        return fail(kFailed, what + ": no card");
    return fail(kFailed, why(what, r));
}

int32_t value_of(const unsigned char (&v)[4])
{
    uint32_t u = 0;
    // Starts at the highest byte, since the card stores the lowest first: 2c 01 00 00 gives
    // 0x0000012c, which is 300, and fe ff ff ff gives -2.
    for (int i = 3; i >= 0; --i)
        u = (u << 8) | v[i];
    return static_cast<int32_t>(u);
}

}  // namespace

int run_card(const Args &args)
{
    const auto &w = args.words;
    if (w.size() < 2)
        return fail(kUsage, std::string("usage: ") + kCardUsage);
    const std::string &sub = w[1];
    const bool purse = sub == "purse";
    // The size test guards w[2]; a bare "card purse" keeps the shorter name and ends as an unknown
    // command below.
    const std::string what = purse && w.size() > 2 ? "card purse " + w[2] : "card " + sub;

    // Operands: BLOCK, then HEX (write) or VALUE (purse init/inc/dec).
    std::size_t operands = 0;
    if (sub == "search")
        operands = 0;
    else if (sub == "read")
        operands = 1;
    else if (sub == "write")
        operands = 2;
    else if (purse && w.size() > 2 && w[2] == "read")
        operands = 1;
    else if (purse && w.size() > 2 && (w[2] == "init" || w[2] == "inc" || w[2] == "dec"))
        operands = 2;
    else
        return fail(kUsage, "unknown command " + what + "; usage: " + kCardUsage);
    const std::size_t first = purse ? 3 : 2;
    // The count must match exactly: "card purse inc 8 5" has first 3 plus 2 operands, so 5 words,
    // while "card read 8" has 2 plus 1.
    if (w.size() != first + operands)
        return fail(kUsage, what + ": wrong number of operands; usage: " + kCardUsage);

    long block = 0;
    unsigned char key[6] = {};
    if (operands > 0) {
        // The range 0 to 255 lets the later cast to unsigned char keep the number unchanged.
        if (!cli::parse_number(w[first], 0, 255, block))
            return fail(kUsage, what + ": bad block number " + w[first]);
        if (args.key.empty())
            return fail(kUsage, what + ": --key K is needed (12 hex digits)");
        if (!parse_hex(args.key, 6, key))
            return fail(kUsage, what + ": bad key " + args.key + " (12 hex digits)");
    }
    unsigned char data[16] = {};
    long value = 0;
    if (sub == "write" && !parse_hex(w[first + 1], 16, data))
        return fail(kUsage, what + ": bad data " + w[first + 1] + " (32 hex digits)");
    if (purse && operands == 2 && !cli::parse_number(w[first + 1], INT32_MIN, INT32_MAX, value))
        return fail(kUsage, what + ": bad value " + w[first + 1] + " (a 32-bit number)");

    // A constructor cannot return a result, so the outcome of opening is left in status and must
    // be tested before the card is used.
    Reader reader(args);
    if (reader.status != kOk)
        return reader.status;
    unsigned char serial[4] = {};
    // Reads, writes and purse commands select a card too, although the serial is printed for
    // search alone.
    const int found = select_card(what, serial);
    if (found != kOk)
        return found;

    if (sub == "search") {
        std::fprintf(out(), "%s\n", to_hex(serial, 4).c_str());
        return kOk;
    }
    if (!purse) {
        Rfid1356MBlock rec{};
        rec.key_type = static_cast<unsigned char>(args.key_type);
        rec.block = static_cast<unsigned char>(block);
        std::memcpy(rec.key, key, 6);
        std::memcpy(rec.data, data, 16);
        // One record serves both directions: a write sends rec.data, a read has it filled in for
        // printing.
        const int r =
            sub == "read" ? crfid_13_56M_read_block(&rec) : crfid_13_56M_write_block(&rec);
        if (r != 0)
            return fail(kFailed, why(what, r));
        if (sub == "read")
            std::fprintf(out(), "%s\n", to_hex(rec.data, 16).c_str());
        return kOk;
    }

    Rfid1356MPurse rec{};
    rec.key_type = static_cast<unsigned char>(args.key_type);
    rec.block = static_cast<unsigned char>(block);
    std::memcpy(rec.key, key, 6);
    // Unsigned, so that shifting out the bytes is well defined for negative values: -2 becomes
    // 0xfffffffe and is stored as fe ff ff ff.
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        rec.value[i] = static_cast<unsigned char>(v >> (8 * i));  // little-endian
    int r;
    if (w[2] == "read") {
        r = crfid_13_56M_read_purse(&rec);
    } else {
        // The last arm stands for inc, as the operand check let no other word through.
        rec.op = w[2] == "init" ? 'M' : w[2] == "dec" ? 'O' : 'P';
        r = crfid_13_56M_write_purse(&rec);
        // Show the value the card holds now.
        if (r == 0)
            r = crfid_13_56M_read_purse(&rec);
    }
    // Covers the read-back as well, so a failure here can follow a write that the reader accepted.
    if (r != 0)
        return fail(kFailed, why(what, r));
    std::fprintf(out(), "%ld\n", static_cast<long>(value_of(rec.value)));
    return kOk;
}

}  // namespace tool
