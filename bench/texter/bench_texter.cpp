// SPDX-License-Identifier: MIT
// bench_texter: the send round trip and the receive throughput of libtexter,
// each beside a bare QTcpSocket doing the same work in the same run.
#include <texter/texter.h>

#include "smssim/simulator.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times TEXTER_SendSMS and a registered receiver against plain QTcpSocket code doing the same job
// with one simulator. Sends alternate call by call and are compared by median; receiving pushes
// one prebuilt stream through each side in turn and yields packages per second. In both receive
// paths a callback counts packages and quits a local event loop, which a timer also bounds. Each
// receive run must be connected before the push and gone before the next run starts.
const char Phone[] = "13800138000";
const char Text[] = "Some body crack into your house!!!";

// v must not be empty. Three values give index 1; 2000 give index 1000, the upper of the two
// middle ones.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same bytes as TEXTER_SendSMS, with nothing but the socket calls.
bool bareSend(const QHostAddress &address, const QByteArray &request)
{
    QTcpSocket s;
    s.connectToHost(address, 29255);
    if (!s.waitForConnected(3000))
        return false;
    s.write(request);
    // The answer may arrive in pieces, so this waits until a whole line is buffered; the 3000 ms
    // apply to each wait, not to their sum.
    while (!s.canReadLine()) {
        if (!s.waitForReadyRead(3000))
            return false;
    }
    const QByteArray line = s.readLine();
    s.close();
    return line == "$GS:65:0\n";
}

// Medians in microseconds; failures adds up both sides.
struct SendFigures {
    double library_us, bare_us;
    int failures;
};

SendFigures benchSend(smssim::Simulator &sim, int rounds)
{
    const QHostAddress address(QString::fromStdString(sim.host()));
    const QByteArray request = QByteArray("$GS:1:") + Phone + "-" + Text + "\n";
    std::vector<double> library, bare;
    int failures = 0;
    QElapsedTimer t;
    for (int i = 0; i < rounds; ++i) {  // interleaved, so both see the same conditions
        t.start();
        // A failed send is counted, yet its time still enters the median, so the medians describe
        // successful sends only when failures is 0.
        failures += TEXTER_SendSMS(sim.host().c_str(), Phone, Text) != 0;
        library.push_back(double(t.nsecsElapsed()) / 1000.0);
        t.start();
        failures += !bareSend(address, request);
        bare.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    return {median(library), median(bare), failures};
}

struct Counter {
    long count = 0;
    long want = 0;
    QEventLoop *loop = nullptr;
};

void countSms(const char *, const char *, const char *, void *user)
{
    auto *c = static_cast<Counter *>(user);
    // Tested for equality, so the loop is quit just once, at the last package expected.
    if (++c->count == c->want)
        c->loop->quit();
}

// Packages per second through one receiver; 0 on failure.
double receiverRate(smssim::Simulator &sim, const std::string &stream, long packages)
{
    QEventLoop loop;
    Counter counter;
    counter.want = packages;
    counter.loop = &loop;
    void *receiver = TEXTER_RegisterSMSReceiver(sim.host().c_str(), countSms, &counter);
    // The simulator must see the connection before the push, or the stream would find no receiver.
    if (!receiver || !sim.wait_receivers(1, std::chrono::seconds(5)))
        return 0;
    // Gives up after 30 s, leaving the count short so that the result is 0. With loop as its
    // context, a timer still pending at return is dropped with it.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    sim.push(stream);
    loop.exec();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    TEXTER_UnregisterSMSReceiver(receiver);
    // Without this, the next run's wait for one receiver could be met by the old connection.
    sim.wait_receivers_at_most(0, std::chrono::seconds(5));
    return counter.count == packages ? double(packages) / seconds : 0;
}

// The same stream through a bare socket: readAll and split at line feeds.
double bareRate(smssim::Simulator &sim, const std::string &stream, long packages)
{
    QEventLoop loop;
    QTcpSocket s;
    QByteArray buffer;
    long lines = 0;
    qsizetype bytes = 0;
    QObject::connect(&s, &QTcpSocket::readyRead, [&] {
        buffer.append(s.readAll());
        qsizetype start = 0;
        // Takes each complete line: with "ab\ncd" buffered, "ab" is counted and "cd" stays for the
        // next readyRead.
        for (qsizetype end; (end = buffer.indexOf('\n', start)) >= 0; start = end + 1) {
            const QByteArray line = buffer.mid(start, end - start);
            bytes += line.size();
            ++lines;
        }
        buffer.remove(0, start);
        if (lines == packages)
            loop.quit();
    });
    s.connectToHost(QHostAddress(QString::fromStdString(sim.host())), 29255);
    if (!s.waitForConnected(3000) || !sim.wait_receivers(1, std::chrono::seconds(5)))
        return 0;
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    sim.push(stream);
    loop.exec();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    s.abort();
    sim.wait_receivers_at_most(0, std::chrono::seconds(5));
    return lines == packages && bytes > 0 ? double(packages) / seconds : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    smssim::Simulator sim;
    if (!sim.start()) {
        std::fprintf(stderr, "bench_texter: no loopback address free\n");
        return 1;
    }

    const int rounds = 2000;
    const SendFigures send = benchSend(sim, rounds);

    const long packages = 1000000;
    std::string stream;
    const std::string line = smssim::incoming_sms_line(Phone, "2026/12/13 19:00", "hello there");
    stream.reserve(line.size() * size_t(packages));
    for (long i = 0; i < packages; ++i)
        stream += line;
    std::vector<double> library, bare;
    // The median survives one failed run: 0, 900 and 1000 give 900, while two zeros give 0 and a
    // failing exit status.
    for (int i = 0; i < 3; ++i) {
        library.push_back(receiverRate(sim, stream, packages));
        bare.push_back(bareRate(sim, stream, packages));
    }
    const double libraryRate = median(library), bareRate_ = median(bare);

    std::printf("%-34s %14s %14s %8s %s\n", "figure", "libtexter", "reference", "ratio", "goal");
    std::printf("%-34s %11.1f us %11.1f us %7.2fx %s\n", "send round trip, p50", send.library_us,
                send.bare_us, send.library_us / send.bare_us, "<= 1.2x");
    std::printf("%-34s %9.0f pkg/s %9.0f pkg/s %7.2fx %s\n", "receive throughput", libraryRate,
                bareRate_, bareRate_ > 0 ? libraryRate / bareRate_ : 0.0, ">= 0.5x");
    std::printf(
        "(send: %d rounds each, %d failures; receive: %ld packages of %zu bytes, median of 3)\n",
        rounds, send.failures, packages, line.size());
    // The goals are printed, not enforced: status 1 means a failed send or a median rate of 0.
    return send.failures == 0 && libraryRate > 0 && bareRate_ > 0 ? 0 : 1;
}
