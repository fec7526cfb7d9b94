// Upload throughput: TFtpClient (active and passive) against a local FTP server, curl -T against
// the same server, and a plain file-to-socket copy over loopback (the limit).
//
//   ftp_upload_bench [--size-mib N] [--runs N] [--dir D] [--congestion C]
//                    [--compare-client PATH] [--progress]
//   (defaults: 1024, 5, /tmp, cubic. D: where the benchmark mounts its memory file system.
//   C: TCP's congestion control on the benchmark's own loopback, "system" for the machine's;
//   where the machine does not allow cubic in a network namespace, reno, which does not
//   pace either, and the benchmark says so.
//   PATH: another build of this benchmark, whose TFtpClient client then runs against the same
//   servers in the same rounds, for an A/B comparison)
//
// Servers: pyftpdlib, reading in 4 MiB blocks and dropping the uploads (the fast one, by which
// the goals are judged), and vsftpd, storing them in the memory file system.
//
// Every measured run is a child process (so CPU time and peak memory are its own); one
// warm-up run of each kind precedes the measured ones. Printed figures are medians.
#include "bench_environment.h"
#include "bench_processes.h"
#include "discarding_server.h"
#include "ftp/ftp_client.h"
#include "platform/broken_pipe.h"
#include "platform/event_pump.h"
#include "progress_bar_child.h"
#include "vsftpd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Now;

constexpr double kMB = 1e6;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// --- child: one TFtpClient upload; prints "<data seconds> <total seconds>" ---
int ChildUpload(bool passive, int port, const std::string& file, const std::string& remote) {
    platform::EnsureApplication();
    TFtpClient ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = port;
    ftp.UserID = "anonymous";
    ftp.Password = "bench@";
    ftp.Passive = passive;
    ftp.ReportLevel = 1;
    double storAt = 0;
    ftp.OnStatus = [&](TComponent*, const std::string& status) {
        if (status.rfind("STOR ", 0) == 0)
            storAt = Now();
    };
    const double start = Now();
    ftp.Connect();
    ftp.Mode(2);
    ftp.Upload(file, remote);
    const double stored = Now();
    ftp.Disconnect();
    std::printf("%.6f %.6f\n", stored - storAt, Now() - start);
    return 0;
}

// --- child: the limit, the whole file to a sink with sendfile (or, with `staged`, read and
// send in 64 KiB blocks, as curl does); prints the seconds ---
int ChildCopy(int port, const std::string& file, bool staged) {
    const double start = Now();
    const int in = ::open(file.c_str(), O_RDONLY);
    struct stat info {};
    ::fstat(in, &info);
    const int out = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sink{};
    sink.sin_family = AF_INET;
    sink.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sink.sin_port = htons(static_cast<std::uint16_t>(port));
    if (in < 0 || ::connect(out, reinterpret_cast<sockaddr*>(&sink), sizeof sink) != 0)
        return 1;
    off_t offset = 0;
    std::vector<char> block(staged ? 1 << 16 : 0);
    while (offset < info.st_size) {
        if (!staged) {
            if (::sendfile(out, in, &offset, static_cast<std::size_t>(info.st_size - offset)) <= 0)
                return 1;
            continue;
        }
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got <= 0)
            return 1;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n =
                ::send(out, block.data() + sent, static_cast<std::size_t>(got - sent), 0);
            if (n <= 0)
                return 1;
            sent += n;
        }
        offset += got;
    }
    ::shutdown(out, SHUT_WR);
    char byte;
    ::recv(out, &byte, 1, 0); // the sink closes once it has everything
    const double seconds = Now() - start;
    ::close(out);
    ::close(in);
    std::printf("%.6f %.6f\n", seconds, seconds);
    return 0;
}

// A sink that reads and drops everything sent to it, one connection after another.
class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            std::vector<char> block(4 << 20); // as the fast server reads
            for (;;) {
                const int connection = ::accept(listener_, nullptr, nullptr);
                if (connection < 0)
                    return;
                while (::recv(connection, block.data(), block.size(), 0) > 0) {
                }
                ::close(connection);
            }
        });
    }
    ~Sink() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int Port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

struct Run {
    double dataSeconds, totalSeconds, cpuSeconds, peakMiB;
    double serverCpuSeconds = -1; // vsftpd's sessions; below 0 where not measured
    double barChanges = -1;       // with the main window: how often its progress bar changed
    double dataCpuSeconds = -1;   // with the main window: CPU time of the data phase
    double barSeconds = -1;       // with the progress bar: time spent showing it
};

struct Kind {
    std::string name;
    std::vector<Run> runs;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Run Measure(const std::vector<std::string>& argv, bool curlTimings) {
    const auto child = bench::RunChild(argv);
    if (child.exitStatus != 0) {
        // Thrown, not exited: the server and the work directory must be cleaned up.
        throw std::runtime_error("run failed: " + argv[0] + " " + argv[1] + "\n" + child.output);
    }
    double first = 0, second = 0, third = -1, fourth = -1, fifth = -1;
    std::istringstream(child.output) >> first >> second >> third >> fourth >> fifth;
    // curl prints time_pretransfer and time_total: the data phase is what lies between.
    const double data = curlTimings ? second - first : first;
    return {data, child.wallSeconds, child.cpuSeconds, child.peakResidentMiB, -1, third, fourth,
            fifth};
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void WriteFile(const std::filesystem::path& path, std::size_t bytes) {
    std::vector<char> block(1 << 20);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i < block.size(); i += 8) {
        const auto word = random();
        std::copy_n(reinterpret_cast<const char*>(&word), 8, block.data() + i);
    }
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < bytes; written += block.size())
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
}

// TFtpClient against the fast server, each mode as it is and with the progress bar shown,
// in rotated rounds after a warm-up; prints the medians and how much the bar costs.
int ProgressBenchmark(const std::string& self, std::size_t bytes, int runs,
                      const std::filesystem::path& file, int port, const std::string& header) {
    const std::string portText = std::to_string(port);
    struct Plan {
        std::string name;
        std::vector<std::string> argv;
    };
    std::vector<Plan> plans;
    // Per mode: the plain client, the client with the main window open, and with the window
    // showing the progress; the bar's cost is the difference of the last two.
    constexpr std::size_t kPerMode = 3;
    for (const std::string mode : {"active", "passive"}) {
        plans.push_back({"TFtpClient " + mode,
                         {self, "--child-upload", mode, portText, file.string(), "in/" + mode}});
        plans.push_back({"TFtpClient " + mode + ", window",
                         {self, "--child-upload-window", mode, portText, file.string(),
                          "in/window-" + mode, "none"}});
        plans.push_back({"TFtpClient " + mode + ", window + bar",
                         {self, "--child-upload-window", mode, portText, file.string(),
                          "in/bar-" + mode, "bar"}});
    }
    std::vector<std::vector<Run>> measured(plans.size());
    for (int round = -1; round < runs; ++round) {
        for (std::size_t step = 0; step < plans.size(); ++step) {
            const std::size_t k = (step + static_cast<std::size_t>(round + 1)) % plans.size();
            const Run run = Measure(plans[k].argv, false);
            if (round >= 0)
                measured[k].push_back(run);
        }
    }
    std::printf("%s\n\n", header.c_str());
    std::printf("%-32s %10s %13s %10s %15s %8s %11s\n", "", "data MB/s", "middle half", "CPU s/GiB",
                "data CPU s/GiB", "changes", "bar share");
    std::vector<double> rate(plans.size()), share(plans.size());
    for (std::size_t k = 0; k < plans.size(); ++k) {
        std::vector<double> d, c, dc, b, bs;
        for (const Run& r : measured[k]) {
            d.push_back(bytes / r.dataSeconds / kMB);
            c.push_back(r.cpuSeconds / (bytes / kGiB));
            dc.push_back(r.dataCpuSeconds / (bytes / kGiB));
            b.push_back(r.barChanges);
            bs.push_back(100 * r.barSeconds / r.dataSeconds);
        }
        rate[k] = Median(d);
        share[k] = Median(bs);
        // The middle half of the runs: how far this machine moves a kind from run to run.
        std::sort(d.begin(), d.end());
        char spread[32];
        std::snprintf(spread, sizeof spread, "%.0f-%.0f", d[d.size() / 4], d[d.size() * 3 / 4]);
        char dataCpu[32] = "-", changes[32] = "-", barShare[32] = "-";
        if (k % kPerMode != 0)
            std::snprintf(dataCpu, sizeof dataCpu, "%.3f", Median(dc));
        if (k % kPerMode == kPerMode - 1) {
            std::snprintf(changes, sizeof changes, "%.0f", Median(b));
            std::snprintf(barShare, sizeof barShare, "%.2f %%", share[k]);
        }
        std::printf("%-32s %10.0f %13s %10.3f %15s %8s %11s\n", plans[k].name.c_str(), rate[k],
                    spread, Median(c), dataCpu, changes, barShare);
    }
    // Two views of the bar's cost: the difference of the medians, which the machine's own
    // movement blurs, and the share of the data phase spent showing the progress, which is
    // the most the bar can take from the upload.
    std::printf("\ngoal: with the progress bar within 3 %% of the speed without it\n");
    for (std::size_t k = 0; k < plans.size(); k += kPerMode) {
        const double bar = 100 * (rate[k + 2] / rate[k + 1] - 1);
        const double window = 100 * (rate[k + 1] / rate[k] - 1);
        std::printf("%-32s medians %+.1f %%, time on the bar %.2f %% (%s); the window itself "
                    "%+.1f %%\n",
                    plans[k].name.c_str(), bar, share[k + 2], share[k + 2] <= 3 ? "met" : "not met",
                    window);
    }
    return 0;
}

} // namespace

int Benchmark(const std::vector<std::string>& args);

int main(int argc, char** argv) {
    platform::IgnoreBrokenPipe();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return Benchmark(args);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

int Benchmark(const std::vector<std::string>& allArgs) {
    std::vector<std::string> args;
    bool progressOnly = false;
    for (const std::string& arg : allArgs) {
        if (arg == "--progress")
            progressOnly = true;
        else
            args.push_back(arg);
    }
    if (args.size() == 5 && args[0] == "--child-upload")
        return ChildUpload(args[1] == "passive", std::atoi(args[2].c_str()), args[3], args[4]);
    if (args.size() == 6 && args[0] == "--child-upload-window")
        return bench::ChildUploadInWindow(args[1] == "passive", std::atoi(args[2].c_str()), args[3],
                                          args[4], args[5] == "bar");
    if ((args.size() == 3 || args.size() == 4) && args[0] == "--child-copy")
        return ChildCopy(std::atoi(args[1].c_str()), args[2], args.size() == 4);

    std::size_t sizeMiB = 1024;
    int runs = 5;
    std::string directory = "/tmp";
    std::string congestion = "cubic";
    std::string compareClient;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--size-mib")
            sizeMiB = static_cast<std::size_t>(std::atol(args[i + 1].c_str()));
        else if (args[i] == "--runs")
            runs = std::atoi(args[i + 1].c_str());
        else if (args[i] == "--dir")
            directory = args[i + 1];
        else if (args[i] == "--congestion")
            congestion = args[i + 1];
        else if (args[i] == "--compare-client")
            compareClient = args[i + 1];
    }
    if (runs < 1 || sizeMiB < 1)
        throw std::runtime_error("--runs and --size-mib take a whole number of at least 1");
    const std::size_t bytes = sizeMiB << 20;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    // A loopback of the benchmark's own: the machine's other traffic and settings stay out,
    // and nothing here can reach another address.
    const bench::Congestion loopback = bench::UsePrivateLoopback(congestion);
    congestion = loopback.used;
    if (loopback.fallback.empty())
        std::printf("congestion control on the benchmark's own loopback: %s\n", congestion.c_str());
    else
        std::printf("congestion control on the benchmark's own loopback: %s, because %s\n",
                    congestion.c_str(), loopback.fallback.c_str());
    std::fflush(stdout);
    // The file, and vsftpd's copies of it, in memory: the disk's write-back must not decide the
    // figures. Room for the file and six copies (four kinds, two of another build), with the
    // small file beside.
    const bench::MemoryDirectory memory(directory, 7 * bytes + (256u << 20));
    const auto& work = memory.Path();
    const auto file = work / "upload.bin";
    const auto smallFile = work / "small.bin";
    WriteFile(file, bytes);
    WriteFile(smallFile, 16u << 20);

    bench::DiscardingServer fast(work / "dropped");
    if (progressOnly) {
        std::filesystem::create_directories(work / "dropped" / "in");
        char header[256];
        std::snprintf(header, sizeof header,
                      "file %zu MiB on a huge-page tmpfs, %d runs after a warm-up, medians; "
                      "pyftpdlib dropping the uploads, congestion control %s; machine load %s",
                      sizeMiB, runs, congestion.c_str(), LoadAverage().c_str());
        return ProgressBenchmark(self, bytes, runs, file, fast.Port(), header);
    }
    bench::VsftpdServer storing(work / "vsftpd");
    Sink sink;
    const std::string curl = APPLY_UPDATE_CURL;
    const std::string timing = "%{time_pretransfer} %{time_total}\n";
    const std::string sinkPort = std::to_string(sink.Port());

    struct Plan {
        std::string name;
        std::vector<std::string> argv;
        bool curlTimings;
        int server; // 0 the fast server, 1 vsftpd, -1 the sink
    };
    // Per server: TFtpClient active and passive, curl active and passive; then the two limits;
    // then the other build's client, if any, against each server.
    std::vector<Plan> plans;
    const std::string serverNames[2] = {"pyftpdlib", "vsftpd"};
    const std::string ports[2] = {std::to_string(fast.Port()), std::to_string(storing.Port())};
    for (int server = 0; server < 2; ++server) {
        const std::string& port = ports[server];
        const std::string url = "ftp://anonymous:bench%40@127.0.0.1:" + port + "/in/";
        const std::string at = ", " + serverNames[server];
        plans.push_back({"TFtpClient active" + at,
                         {self, "--child-upload", "active", port, file.string(), "in/a.bin"},
                         false,
                         server});
        plans.push_back({"TFtpClient passive" + at,
                         {self, "--child-upload", "passive", port, file.string(), "in/p.bin"},
                         false,
                         server});
        plans.push_back({"curl active" + at,
                         {curl, "-sS", "-P", "127.0.0.1", "--disable-eprt", "-T", file.string(),
                          url + "ca.bin", "-w", timing},
                         true,
                         server});
        plans.push_back(
            {"curl passive" + at,
             {curl, "-sS", "--disable-epsv", "-T", file.string(), url + "cp.bin", "-w", timing},
             true,
             server});
    }
    plans.push_back(
        {"limit (sendfile)", {self, "--child-copy", sinkPort, file.string()}, false, -1});
    // The same copy through a 64 KiB buffer, as curl sends: the larger of the two limits
    // is the one the clients are held to.
    plans.push_back({"limit (read + send)",
                     {self, "--child-copy", sinkPort, file.string(), "read-send"},
                     false,
                     -1});
    if (!compareClient.empty()) {
        for (int server = 0; server < 2; ++server) {
            for (const std::string mode : {"active", "passive"})
                plans.push_back({"other build " + mode + ", " + serverNames[server],
                                 {compareClient, "--child-upload", mode, ports[server],
                                  file.string(), "in/o" + std::string(mode) + ".bin"},
                                 false,
                                 server});
        }
    }
    std::filesystem::create_directories(work / "dropped" / "in");
    const auto serverCpu = [&](int server) {
        return server == 0 ? fast.CpuSeconds() : storing.SessionsCpuSeconds();
    };

    // Two phases: first everything but vsftpd, then vsftpd, whose runs write and free a GiB
    // of memory each and would disturb the others. In a phase, round by round, each kind in
    // turn, so that a change of the machine's load falls on every kind alike; each round
    // starts one kind further on, so that no kind always runs first after another's pause.
    // Round -1 is the warm-up. The uploads stay where they are (the next run of the kind
    // overwrites its file): memory that a server frees may be handed back to the host of a
    // virtual machine, and the next run to take it would pay for the host's giving it back.
    std::vector<Kind> kinds;
    for (const auto& plan : plans)
        kinds.push_back({plan.name, {}});
    for (const bool storingPhase : {false, true}) {
        std::vector<std::size_t> phase;
        for (std::size_t k = 0; k < plans.size(); ++k)
            if ((plans[k].server == 1) == storingPhase)
                phase.push_back(k);
        for (int round = -1; round < runs; ++round) {
            for (std::size_t step = 0; step < phase.size(); ++step) {
                const std::size_t k =
                    phase[(step + static_cast<std::size_t>(round + 1)) % phase.size()];
                const int server = plans[k].server;
                const double serverBefore = server >= 0 ? serverCpu(server) : 0;
                Run run = Measure(plans[k].argv, plans[k].curlTimings);
                if (server >= 0)
                    run.serverCpuSeconds = serverCpu(server) - serverBefore;
                if (round >= 0)
                    kinds[k].runs.push_back(run);
            }
        }
    }
    const Run small = Measure(
        {self, "--child-upload", "active", ports[0], smallFile.string(), "in/s.bin"}, false);
    const Run large = kinds[0].runs.empty() ? small : kinds[0].runs.front();

    std::printf("file %zu MiB on a huge-page tmpfs, %d runs after a warm-up, medians; "
                "servers on 127.0.0.1 of a network namespace of its own, congestion control "
                "%s; machine load %s\n\n",
                sizeMiB, runs, congestion.c_str(), LoadAverage().c_str());
    std::printf("%-30s %10s %11s %10s %9s %13s\n", "", "data MB/s", "whole MB/s", "CPU s/GiB",
                "peak MiB", "server s/GiB");
    std::vector<double> dataRate(kinds.size()), cpu(kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        std::vector<double> d, w, c, m, sc;
        for (const auto& r : kinds[k].runs) {
            d.push_back(bytes / r.dataSeconds / kMB);
            w.push_back(bytes / r.totalSeconds / kMB);
            c.push_back(r.cpuSeconds / (bytes / kGiB));
            m.push_back(r.peakMiB);
            if (r.serverCpuSeconds >= 0)
                sc.push_back(r.serverCpuSeconds / (bytes / kGiB));
        }
        dataRate[k] = Median(d);
        cpu[k] = Median(c);
        char serverText[32] = "-";
        if (!sc.empty())
            std::snprintf(serverText, sizeof serverText, "%.3f", Median(sc));
        std::printf("%-30s %10.0f %11.0f %10.3f %9.1f %13s\n", kinds[k].name.c_str(), dataRate[k],
                    Median(w), cpu[k], Median(m), serverText);
    }
    const std::size_t sendfileLimit = 8, stagedLimit = 9;
    const double limit = std::max(dataRate[sendfileLimit], dataRate[stagedLimit]);
    std::printf("\nthe limit: %.0f MB/s (the larger of the two)\n", limit);
    std::printf("TFtpClient peak memory: %.1f MiB with a 16 MiB file, %.1f MiB with %zu MiB\n\n",
                small.peakMiB, large.peakMiB, sizeMiB);
    std::printf("goals: data rate >= 1.2 x curl and >= 75 %% of the limit, CPU <= 0.5 x curl\n");
    const auto report = [&](const std::string& who, std::size_t ours, std::size_t theirs) {
        const double speed = dataRate[ours] / dataRate[theirs];
        const double share = 100 * dataRate[ours] / limit;
        const double work = cpu[ours] / cpu[theirs];
        std::printf("%-30s %.2f x curl (%s), %3.0f %% of the limit (%s), CPU %.2f x curl (%s)\n",
                    who.c_str(), speed, speed >= 1.2 ? "met" : "not met", share,
                    share >= 75 ? "met" : "not met", work, work <= 0.5 ? "met" : "not met");
    };
    for (std::size_t k = 0; k < 8; ++k)
        if (k % 4 < 2)
            report(kinds[k].name, k, k + 2);
    for (std::size_t k = 10; k < kinds.size(); ++k)
        report(kinds[k].name, k, (k - 10) / 2 * 4 + (k - 10) % 2 + 2);
    return 0;
}
