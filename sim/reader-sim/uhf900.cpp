// SPDX-License-Identifier: MIT
#include "uhf900.h"

#include "cli/number.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace reader_sim {
namespace {

// Simulates a tag reader: command frames in, answers and a stream of tag records out. on_input()
// cuts the bytes into frames with UhfCommandSplitter, logs them, and passes those with a good
// checksum to answer(), which updates the stored state and builds most replies through
// make_answer() and emit(). produce() supplies what is not an immediate reply: injected bytes,
// delayed start answers and streamed records. Setters and on_command() prepare tags, results and
// faults. One mutex guards all this state; answer() and emit() expect it held.
uint8_t checksum(const uint8_t *p, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    return static_cast<uint8_t>(-sum & 0xFF);
}

// Separators may stand anywhere, so "A0:03" and "A003" both give A0 03. An odd number of digits
// fails, and *out is written only on success. Empty text succeeds with no bytes.
bool parse_hex(const std::string &text, Bytes *out)
{
    Bytes b;
    int nibble = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-')
            continue;
        const int v = cli::hex_digit(c);
        if (v < 0)
            return false;
        if (nibble < 0) {
            nibble = v;
        } else {
            b.push_back(static_cast<uint8_t>(nibble << 4 | v));
            nibble = -1;
        }
    }
    if (nibble >= 0)
        return false;
    *out = std::move(b);
    return true;
}

// Besides replies, this text forms the keys of params_, so a change of format must stay the same
// for storing and looking up.
std::string hex(const Bytes &b)
{
    static const char *d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i)
            s += ' ';
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

}  // namespace

// Returns true on the byte that completes a frame. Bytes before an 0xA0 are skipped. The finished
// frame stays in frame_ until the next call, so the caller must use or copy it before feeding
// more.
bool UhfCommandSplitter::feed(uint8_t byte)
{
    if (want_ == 0 && frame_.size() > 2)
        frame_.clear();  // the previous frame was taken
    if (frame_.empty()) {
        if (byte == 0xA0)
            frame_.push_back(byte);
        return false;
    }
    if (frame_.size() == 1) {
        if (byte < 2) {  // no room for a code and a checksum: not a frame
            frame_.clear();
            return false;
        }
        frame_.push_back(byte);
        // The length counts the code, the parameters and the checksum. In A0 03 50 00 0D it is 3,
        // and want_ falls to 0 on the 0D.
        want_ = byte;
        return false;
    }
    frame_.push_back(byte);
    return --want_ == 0;
}

// The checksum makes the whole frame add up to a multiple of 256: A0 + 03 + 50 + 00 + 0D is 0x100,
// whose low byte is 0.
bool UhfCommandSplitter::checksum_ok(const Bytes &frame)
{
    unsigned sum = 0;
    for (uint8_t b : frame)
        sum += b;
    return (sum & 0xFF) == 0;
}

Uhf900::Uhf900() = default;

// Wants exactly 12 EPC bytes and, if given, 8 TID bytes. A tag comes back on failure too, possibly
// with its EPC filled in, so callers must check *ok before using it.
UhfTag Uhf900::tag_from_hex(const std::string &epc_hex, const std::string &tid_hex, bool *ok)
{
    UhfTag t;
    Bytes epc, tid;
    *ok = parse_hex(epc_hex, &epc) && epc.size() == 12;
    if (*ok)
        std::copy(epc.begin(), epc.end(), t.epc.begin());
    if (*ok && !tid_hex.empty()) {
        *ok = parse_hex(tid_hex, &tid) && tid.size() == 8;
        if (*ok)
            std::copy(tid.begin(), tid.end(), t.tid.begin());
    } else if (*ok) {
        // A made-up TID: class E2, a fixed maker and model, and the EPC's last four bytes.
        t.tid = {0xE2, 0x00, 0x34, 0x12, epc[8], epc[9], epc[10], epc[11]};
    }
    return t;
}

// All or nothing: the tags are collected in a local list and replace the current ones only after
// the whole file has been read, so a bad line leaves the old tags in place.
bool Uhf900::load_tags(const std::string &file, std::string *error)
{
    std::ifstream in(file);
    if (!in) {
        if (error)
            *error = "cannot read tag list " + file;
        return false;
    }
    std::vector<UhfTag> tags;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the file.
        ++n;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream ls(line);
        std::string epc, tid;
        // EPC as 24 hex digits (blanks allowed inside are not: one word), optional TID.
        if (!(ls >> epc))
            continue;
        ls >> tid;
        bool ok = false;
        UhfTag t = tag_from_hex(epc, tid, &ok);
        if (!ok) {
            if (error)
                *error = file + ":" + std::to_string(n) + ": want EPC (24 hex digits) [TID (16)]";
            return false;
        }
        tags.push_back(t);
    }
    set_tags(tags);
    return true;
}

void Uhf900::set_tags(const std::vector<UhfTag> &tags)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tags_ = tags;
    // Streaming starts over at the first tag of the new list.
    next_tag_ = 0;
}

// Applies to 0xFC commands that arrive from now on; an answer already waiting keeps its due time.
void Uhf900::set_start_delay_ms(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    start_delay_ms_ = ms < 0 ? 0 : ms;
}

// An interval of 0 also switches produce() from single records to bursts of burst_ records.
void Uhf900::set_interval_ms(int ms)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interval_ms_ = ms < 0 ? 0 : ms;
    }
    poke();
}
// The status goes into later answers to this code. For 0x60, 0x62, 0x9C and 0xFC a value other
// than 0 also keeps the command from taking effect.
void Uhf900::set_status(uint8_t code, uint8_t status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    status_[code] = status;
}
void Uhf900::set_version(uint8_t v0, uint8_t v1)
{
    std::lock_guard<std::mutex> lock(mutex_);
    version_[0] = v0;
    version_[1] = v1;
}
void Uhf900::set_write_result(uint8_t code, uint8_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    write_result_[code] = result;
}
void Uhf900::set_data_word(uint8_t w0, uint8_t w1)
{
    std::lock_guard<std::mutex> lock(mutex_);
    word_[0] = w0;
    word_[1] = w1;
}
// The next n commands are logged but neither carried out nor answered. The one-parameter 0xA6
// request doesn't use up the count, as it gets no answer anyway.
void Uhf900::fault_silent(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = n;
}
void Uhf900::fault_stray(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stray_ = n;
}
// Counts down in emit(), so raw answers, which go around it, don't use it up. The same holds for
// the stray-byte and zero-length faults.
void Uhf900::fault_bad_checksum(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bad_sum_ = n;
}
void Uhf900::fault_zero_length(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    zero_len_ = n;
}
// Each queued entry replaces the whole reply to one later command, in the order pushed. The bytes
// go out as given, with no length or checksum added.
void Uhf900::push_raw_answer(const Bytes &answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    raw_answers_.push_back(answer);
}
void Uhf900::inject(const Bytes &bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_inject_.insert(pending_inject_.end(), bytes.begin(), bytes.end());
    }
    poke();
}
void Uhf900::set_streaming(bool on)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = on;
    }
    poke();
}
// Has an effect only while the interval is 0. At least one record per call is kept, or produce()
// would return a delay of 0 with no bytes.
void Uhf900::set_burst(int records)
{
    std::lock_guard<std::mutex> lock(mutex_);
    burst_ = records < 1 ? 1 : records;
}
std::vector<Bytes> Uhf900::frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}
size_t Uhf900::frame_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}
// Counts the frames logged since the last clear_frames(), including those with a bad checksum.
// Returns false if fewer than n are there when the time runs out.
bool Uhf900::wait_frames(size_t n, int ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return frames_cv_.wait_for(lock, std::chrono::milliseconds(ms),
                               [&] { return frames_.size() >= n; });
}
void Uhf900::clear_frames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}
bool Uhf900::streaming() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
}
unsigned long long Uhf900::records_streamed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

// Reading the flag clears it, so a request is reported once.
bool Uhf900::take_hang_up()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool h = hang_up_;
    hang_up_ = false;
    return h;
}

// With no data, a status 0 answer to 0x50 is E4 04 50 00 00 C8: the length 4 covers 50 00 00 C8.
// The length must be filled in before the checksum, which sums it too.
Bytes Uhf900::make_answer(uint8_t header, uint8_t code, uint8_t status, const Bytes &data)
{
    Bytes a{header, 0, code, 0x00, status};
    a.insert(a.end(), data.begin(), data.end());
    a[1] = static_cast<uint8_t>(a.size() - 1);  // bytes after the length, checksum included
    a.push_back(checksum(a.data(), a.size()));
    return a;
}

// A record is 17 bytes (2 + 12 + 2 + 1) without header or checksum. The all-zero end record of the
// 0xFF answer has to keep the same size.
void Uhf900::append_record(const UhfTag &tag, Bytes &out) const
{
    // Protocol control word 0x3000 (96-bit EPC), the EPC, two CRC bytes and a signal strength.
    out.push_back(0x30);
    out.push_back(0x00);
    out.insert(out.end(), tag.epc.begin(), tag.epc.end());
    out.push_back(0x00);
    out.push_back(0x00);
    out.push_back(0x50);
}

// Applies the pending faults to one finished answer. The length is zeroed after the checksum was
// computed and the sum isn't redone, so such an answer fails its checksum as well.
void Uhf900::emit(Bytes a, Bytes &out)
{
    if (bad_sum_ > 0) {
        --bad_sum_;
        a.back() = static_cast<uint8_t>(a.back() + 1);
    }
    if (zero_len_ > 0) {
        --zero_len_;
        a[1] = 0;
    }
    if (stray_ > 0) {
        --stray_;
        out.push_back(0x55);
    }
    out.insert(out.end(), a.begin(), a.end());
}

// Runs under mutex_, with a frame whose checksum is good. The early returns come first on purpose:
// a silenced or raw-answered command changes no state, so a 0x50 met that way doesn't stop the
// stream.
void Uhf900::answer(const Bytes &f, Bytes &out)
{
    const uint8_t code = f[2];
    // Takes off header, length, code and checksum. The splitter refuses lengths under 2, so a
    // frame has at least 4 bytes and this can't wrap below 0. With no parameters p points at the
    // checksum, hence the np checks before p is read.
    const size_t np = f.size() - 4;  // parameter bytes
    const uint8_t *p = f.data() + 3;
    auto status = [&](uint8_t c) {
        auto it = status_.find(c);
        return it == status_.end() ? uint8_t{0} : it->second;
    };
    auto wresult = [&](uint8_t c, uint8_t def) {
        auto it = write_result_.find(c);
        return it == write_result_.end() ? def : it->second;
    };
    auto key = [&](size_t n) { return hex(Bytes(p, p + n)); };

    if (code == 0xA6 && np == 1)
        return;  // get-data request: the reader collects silently
    if (silent_ > 0) {
        --silent_;
        return;
    }
    if (!raw_answers_.empty()) {
        out.insert(out.end(), raw_answers_.front().begin(), raw_answers_.front().end());
        raw_answers_.erase(raw_answers_.begin());
        return;
    }
    const uint8_t st = status(code);
    switch (code) {
    case 0x50:  // stop
    case 0x65:  // reset
        // Streaming stops whatever status is set; the status only shows in the answer.
        streaming_ = false;
        emit(make_answer(0xE4, code, st, {}), out);
        break;
    case 0x6A:
        // Built by hand because this answer has the two version bytes where others carry a status,
        // so set_status() doesn't alter it. The length 5 covers 6A 00, the version and the
        // checksum.
        emit(Bytes{0xE0, 0x05, 0x6A, 0x00, version_[0], version_[1],
                   checksum(Bytes{0xE0, 0x05, 0x6A, 0x00, version_[0], version_[1]}.data(), 6)},
             out);
        break;
    case 0x60:  // set one parameter: a b c value
        if (np >= 4 && st == 0)
            params_[key(3)] = p[3];
        emit(make_answer(0xE4, code, st, {}), out);
        break;
    case 0x61: {  // inquire one parameter: a b c
        // A parameter that was never set reads as 0.
        uint8_t v = 0;
        if (np >= 3) {
            auto it = params_.find(key(3));
            if (it != params_.end())
                v = it->second;
        }
        emit(make_answer(0xE0, code, st, {0x00, v}), out);
        break;
    }
    case 0x62:  // set a run: a n c d values
        if (np >= 4 && st == 0) {
            const size_t n = p[1];
            // The key holds FF in place of the count, so runs of different lengths share entries,
            // and "+i" keeps them apart from single parameters. Parameters 01 02 00 10 05 06 store
            // 05 under "01 FF 00 10+0" and 06 under "01 FF 00 10+1". Values the frame doesn't
            // contain are left unset.
            for (size_t i = 0; i < n && 4 + i < np; ++i)
                params_[hex({p[0], 0xFF, p[2], p[3]}) + "+" + std::to_string(i)] = p[4 + i];
        }
        emit(make_answer(0xE4, code, st, {}), out);
        break;
    case 0x63: {  // inquire a run: a n c d
        Bytes data;
        if (np >= 4) {
            data = {p[0], p[1]};
            // The count comes from the request, not from what was stored; positions never set are
            // sent as 0.
            for (size_t i = 0; i < p[1]; ++i) {
                auto it = params_.find(hex({p[0], 0xFF, p[2], p[3]}) + "+" + std::to_string(i));
                data.push_back(it == params_.end() ? 0 : it->second);
            }
        }
        emit(make_answer(0xE0, code, st, data), out);
        break;
    }
    case 0xB0:
    case 0xA8:
    case 0x9C:
        // Fewer than 12 data bytes change only the start of the EPC, and bytes past the twelfth
        // are ignored.
        if (code == 0x9C && np >= 2 && st == 0 && !tags_.empty()) {
            // quick write: the data words become the first tag's EPC
            for (size_t i = 0; i < 12 && 2 + i < np; ++i)
                tags_[0].epc[i] = p[2 + i];
        }
        emit(make_answer(0xE0, code, st, {}), out);
        break;
    case 0x99:
    case 0xA5:
    case 0xA6:
        emit(make_answer(0xE4, code, st, {}), out);
        break;
    case 0x82:
        // With no tag present the answer is status 0x01, whatever set_status() chose.
        if (tags_.empty()) {
            emit(make_answer(0xE4, code, 0x01, {}), out);
        } else {
            emit(make_answer(0xE0, code, st, Bytes(tags_[0].epc.begin(), tags_[0].epc.end())), out);
        }
        break;
    case 0x80:
        emit(make_answer(0xE0, code, st, {0x00, 0x00, word_[0], word_[1]}), out);
        break;
    case 0xAA: {  // a, then the EPC of the tag whose TID is wanted
        const UhfTag *found = nullptr;
        // The length check stands before the comparison, which reads 12 bytes from p + 1. If two
        // tags share an EPC, the last one in the list wins.
        for (const UhfTag &t : tags_)
            if (np >= 13 && std::equal(t.epc.begin(), t.epc.end(), p + 1))
                found = &t;
        if (!found)
            emit(make_answer(0xE0, code, 0x01, {}), out);
        else
            emit(make_answer(0xE0, code, st, Bytes(found->tid.begin(), found->tid.end())), out);
        break;
    }
    case 0x81:
        // The data byte comes from set_write_result(), or is 0x9B if none was set; it is separate
        // from the status.
        emit(make_answer(0xE4, code, st, {wresult(0x81, 0x9B)}), out);
        break;
    case 0xAB:
        emit(make_answer(0xE4, code, st, {wresult(0xAB, 0x71)}), out);
        break;
    case 0xFF: {
        // prefix E0 L FF 00 status count, then one record per tag (at most ten) and, when
        // fewer than ten, an all-zero record that ends the list
        const size_t n = tags_.size() < 10 ? tags_.size() : 10;
        Bytes data{static_cast<uint8_t>(n)};
        for (size_t i = 0; i < n; ++i)
            append_record(tags_[i], data);
        // Three tags give 1 + 51 + 17 = 69 data bytes and a length byte of 73. Ten tags give 1 +
        // 170 with no end record.
        if (n < 10)
            data.insert(data.end(), 17, 0x00);
        emit(make_answer(0xE0, code, st, data), out);
        break;
    }
    case 0xFC:
        if (start_delay_ms_ > 0) {
            LateAnswer late{std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(start_delay_ms_),
                            {},
                            st == 0};  // a stream already running goes on meanwhile
            // Built now and only sent later, so pending faults are used up when the command
            // arrives, not when the answer leaves.
            emit(make_answer(0xE0, code, st, {}), late.bytes);
            late_.push_back(std::move(late));
            if (st != 0)
                streaming_ = false;
            break;
        }
        emit(make_answer(0xE0, code, st, {}), out);
        // The answer is already in out, and records come from a later produce(), so the answer
        // goes ahead of the stream this command starts.
        streaming_ = st == 0;
        break;
    default:
        // Unknown codes get status 0x01, so the host is not left waiting.
        emit(make_answer(0xE4, code, 0x01, {}), out);
        break;
    }
}

void Uhf900::on_input(const uint8_t *data, size_t len, Bytes &out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The splitter keeps its state between calls, so a frame may arrive in pieces and one read may
    // hold several.
    for (size_t i = 0; i < len; ++i) {
        if (!splitter_.feed(data[i]))
            continue;
        const Bytes &f = splitter_.frame();
        frames_.push_back(f);
        // The lock is held until the whole input is handled, so a thread in wait_frames() goes on
        // only after the answers have been made.
        frames_cv_.notify_all();
        if (!UhfCommandSplitter::checksum_ok(f))
            continue;  // a real reader drops it too
        answer(f, out);
    }
}

long long Uhf900::produce(Bytes &out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Injected bytes go out alone and ahead of everything else; the delay of 0 asks for the next
    // call without a pause. out must be empty on entry, because the swap and clear would drop its
    // contents.
    if (!pending_inject_.empty()) {
        out.swap(pending_inject_);
        pending_inject_.clear();
        return 0;
    }
    long long late_in = -1;
    const auto now = std::chrono::steady_clock::now();
    // Comes before the streaming test below, so a start answer that falls due is followed by the
    // first record in the same call.
    while (!late_.empty() && now >= late_.front().due) {
        out.insert(out.end(), late_.front().bytes.begin(), late_.front().bytes.end());
        if (late_.front().starts_stream)
            streaming_ = true;
        late_.erase(late_.begin());
    }
    if (!late_.empty())
        late_in =
            std::chrono::duration_cast<std::chrono::nanoseconds>(late_.front().due - now).count();
    // Nothing to stream: returns the time until the next late answer, or -1 if none is waiting.
    if (!streaming_ || tags_.empty())
        return late_in;
    const int count = interval_ms_ == 0 ? burst_ : 1;
    for (int i = 0; i < count; ++i) {
        // The index keeps growing and wraps by the remainder: with 3 tags, index 4 picks the
        // second. The check above keeps the size from being 0.
        append_record(tags_[next_tag_ % tags_.size()], out);
        ++next_tag_;
        ++records_;
    }
    const long long next = static_cast<long long>(interval_ms_) * 1000000LL;
    // Takes the nearer deadline: a 200 ms interval with a late answer due in 50 ms returns 50 ms.
    return late_in >= 0 && late_in < next ? late_in : next;
}

// True means the command was recognised, even if reply holds an error. The setters called here
// lock mutex_ themselves and it isn't recursive, so only branches that touch the fields directly
// take it.
bool Uhf900::on_command(const std::string &line, std::string &reply)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in, rest);
    std::istringstream args(rest);
    // The next word as a number of 0..max (decimal, 0x hex or 0 octal); false if it is not one.
    auto num = [&](int &v, long max = 0xFF) {
        std::string s;
        long value = 0;
        if (!(args >> s) || !cli::parse_number(s, 0, max, value))
            return false;
        v = static_cast<int>(value);
        return true;
    };
    int a = 0, b = 0;
    if (cmd == "tags") {
        std::string file;
        args >> file;
        // load_tags() leaves its message in reply; the comma expression adds the prefix and still
        // yields true, as the command is known.
        return load_tags(file, &reply) || (reply = "error: " + reply, true);
    }
    if (cmd == "tag") {
        std::string epc, tid;
        args >> epc >> tid;
        bool ok = false;
        UhfTag t = tag_from_hex(epc, tid, &ok);
        if (!ok) {
            reply = "error: tag EPC(24 hex digits) [TID(16 hex digits)]";
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        tags_.push_back(t);
        return true;
    }
    if (cmd == "clear") {
        set_tags({});
        return true;
    }
    if (cmd == "list") {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const UhfTag &t : tags_)
            reply += hex(Bytes(t.epc.begin(), t.epc.end())) + " / " +
                     hex(Bytes(t.tid.begin(), t.tid.end())) + "\n";
        if (!reply.empty())
            reply.pop_back();
        return true;
    }
    // A missing or out-of-range number fails the condition and falls through to the final false,
    // so "status 300 1" is reported as unknown. num() runs only after the name matches, so no
    // words are lost to other commands.
    if (cmd == "status" && num(a) && num(b)) {
        set_status(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        return true;
    }
    if (cmd == "version" && num(a) && num(b)) {
        set_version(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        return true;
    }
    if (cmd == "word" && num(a) && num(b)) {
        set_data_word(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        return true;
    }
    if (cmd == "write-result" && num(a) && num(b)) {
        set_write_result(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        return true;
    }
    if (cmd == "startdelay" && num(a, cli::kMaxDelayMs)) {
        set_start_delay_ms(a);
        return true;
    }
    if (cmd == "interval" && num(a, cli::kMaxDelayMs)) {
        set_interval_ms(a);
        return true;
    }
    if (cmd == "stream") {
        std::string on;
        args >> on;
        // Anything but "off" turns streaming on, including no word at all.
        set_streaming(on != "off");
        return true;
    }
    if ((cmd == "silent" || cmd == "stray" || cmd == "badsum" || cmd == "zerolen")) {
        // A missing or unreadable count means one fault.
        if (!num(a, cli::kMaxRepeat))
            a = 1;
        if (cmd == "silent")
            fault_silent(a);
        if (cmd == "stray")
            fault_stray(a);
        if (cmd == "badsum")
            fault_bad_checksum(a);
        if (cmd == "zerolen")
            fault_zero_length(a);
        return true;
    }
    if (cmd == "send" || cmd == "answer") {
        Bytes bytes;
        if (!parse_hex(rest, &bytes)) {
            reply = "error: " + cmd + " HEX BYTES";
            return true;
        }
        if (cmd == "send")
            inject(bytes);
        else
            push_raw_answer(bytes);
        return true;
    }
    if (cmd == "frames") {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Bytes &f : frames_)
            reply += hex(f) + "\n";
        if (!reply.empty())
            reply.pop_back();
        return true;
    }
    return false;
}

}  // namespace reader_sim
