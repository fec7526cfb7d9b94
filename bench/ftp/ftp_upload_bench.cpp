// Upload throughput: TNMFTP (active and passive) against a local vsftpd, curl -T against
// the same server, and a plain file-to-socket copy over loopback (the limit).
//
//   ftp_upload_bench [--size-mib N] [--runs N] [--dir D] [--compare-client PATH]
//   (defaults: 1024, 5, /dev/shm; PATH: another build of this benchmark, whose TNMFTP client
//   then runs against the same vsftpd in the same rounds, for an A/B comparison)
//
// Every measured run is a child process (so CPU time and peak memory are its own); one
// warm-up run of each kind precedes the measured ones. Printed figures are medians.
#include "bench_processes.h"
#include "ftp/nmftp.h"
#include "null_ftp_server.h"
#include "platform/event_pump.h"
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

// --- child: one TNMFTP upload; prints "<data seconds> <total seconds>" ---
int ChildUpload(bool passive, int port, const std::string& file, const std::string& remote) {
    platform::EnsureApplication();
    TNMFTP ftp;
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
            std::vector<char> block(1 << 20);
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

// Removes a directory tree on every way out of the benchmark.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

struct Run {
    double dataSeconds, totalSeconds, cpuSeconds, peakMiB;
    double serverCpuSeconds = -1; // vsftpd's sessions; below 0 where not measured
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
    double first = 0, second = 0;
    std::istringstream(child.output) >> first >> second;
    // curl prints time_pretransfer and time_total: the data phase is what lies between.
    const double data = curlTimings ? second - first : first;
    return {data, child.wallSeconds, child.cpuSeconds, child.peakResidentMiB};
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

} // namespace

int Benchmark(const std::vector<std::string>& args);

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return Benchmark(args);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

int Benchmark(const std::vector<std::string>& args) {
    if (args.size() == 5 && args[0] == "--child-upload")
        return ChildUpload(args[1] == "passive", std::atoi(args[2].c_str()), args[3], args[4]);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "--child-copy")
        return ChildCopy(std::atoi(args[1].c_str()), args[2], args.size() == 4);

    std::size_t sizeMiB = 1024;
    int runs = 5;
    std::string directory = "/dev/shm";
    std::string compareClient;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--size-mib")
            sizeMiB = static_cast<std::size_t>(std::atol(args[i + 1].c_str()));
        else if (args[i] == "--runs")
            runs = std::atoi(args[i + 1].c_str());
        else if (args[i] == "--dir")
            directory = args[i + 1];
        else if (args[i] == "--compare-client")
            compareClient = args[i + 1];
    }
    const std::size_t bytes = sizeMiB << 20;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    // In memory (tmpfs) when there is one, so that the disk's write-back does not decide
    // the figures: the client and the loopback path are measured, not the disk.
    std::string pattern =
        (std::filesystem::is_directory(directory) ? directory : std::string("/tmp")) +
        "/ftp-bench-XXXXXX";
    const std::filesystem::path work = ::mkdtemp(pattern.data());
    const RemoveOnExit removeWork{work};
    // The server's anonymous user must reach its root inside.
    std::filesystem::permissions(
        work, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
        std::filesystem::perm_options::add);
    const auto file = work / "upload.bin";
    const auto smallFile = work / "small.bin";
    WriteFile(file, bytes);
    WriteFile(smallFile, 16u << 20);
    {
        bench::VsftpdServer server(work);
        Sink sink;
        const std::string port = std::to_string(server.Port());
        const std::string url = "ftp://anonymous:bench%40@127.0.0.1:" + port + "/in/";
        const std::string curl = APPLY_UPDATE_CURL;
        const std::string timing = "%{time_pretransfer} %{time_total}\n";
        bench::NullFtpServer nullServer;
        const std::string nullPort = std::to_string(nullServer.Port());
        const std::string nullUrl = "ftp://anonymous:bench%40@127.0.0.1:" + nullPort + "/in/";

        struct Plan {
            std::string name;
            std::vector<std::string> argv;
            bool curlTimings;
        };
        std::vector<Plan> plans = {
            {"TNMFTP active",
             {self, "--child-upload", "active", port, file.string(), "in/a.bin"},
             false},
            {"TNMFTP passive",
             {self, "--child-upload", "passive", port, file.string(), "in/p.bin"},
             false},
            {"curl active",
             {curl, "-sS", "-P", "127.0.0.1", "-T", file.string(), url + "ca.bin", "-w", timing},
             true},
            {"curl passive",
             {curl, "-sS", "--disable-epsv", "-T", file.string(), url + "cp.bin", "-w", timing},
             true},
            {"limit (sendfile)",
             {self, "--child-copy", std::to_string(sink.Port()), file.string()},
             false},
            {"TNMFTP active, null server",
             {self, "--child-upload", "active", nullPort, file.string(), "a.bin"},
             false},
            {"TNMFTP passive, null server",
             {self, "--child-upload", "passive", nullPort, file.string(), "p.bin"},
             false},
            {"curl active, null server",
             {curl, "-sS", "-P", "127.0.0.1", "--disable-eprt", "-T", file.string(),
              nullUrl + "ca.bin", "-w", timing},
             true},
            {"curl passive, null server",
             {curl, "-sS", "--disable-epsv", "-T", file.string(), nullUrl + "cp.bin", "-w", timing},
             true},
        };
        // Rows 0 to 8 as above. Row 9: the same copy as the limit, but through a buffer: on
        // loopback the reader's copy is cheaper when the sender has just touched the bytes.
        plans.push_back(
            {"limit (read + send)",
             {self, "--child-copy", std::to_string(sink.Port()), file.string(), "read-send"},
             false});
        // The comparison client's rows follow.
        if (!compareClient.empty()) {
            plans.push_back(
                {"other build active",
                 {compareClient, "--child-upload", "active", port, file.string(), "in/oa.bin"},
                 false});
            plans.push_back(
                {"other build passive",
                 {compareClient, "--child-upload", "passive", port, file.string(), "in/op.bin"},
                 false});
        }
        // Round by round, each kind in turn, so that a change of the machine's load during
        // the benchmark falls on every kind alike. Round -1 is the warm-up.
        std::vector<Kind> kinds;
        for (const auto& plan : plans)
            kinds.push_back({plan.name, {}});
        for (int round = -1; round < runs; ++round) {
            for (std::size_t k = 0; k < plans.size(); ++k) {
                // The server's own work, for the runs against vsftpd: the client decides how
                // much of it there is (how warm the bytes are when the server copies them).
                const bool toVsftpd = k < 4 || k >= 10;
                const double serverBefore = toVsftpd ? server.SessionsCpuSeconds() : 0;
                Run run = Measure(plans[k].argv, plans[k].curlTimings);
                if (toVsftpd)
                    run.serverCpuSeconds = server.SessionsCpuSeconds() - serverBefore;
                if (round >= 0)
                    kinds[k].runs.push_back(run);
                for (const auto& entry : std::filesystem::directory_iterator(server.Incoming()))
                    std::filesystem::remove(entry.path());
            }
        }
        const Run small = Measure(
            {self, "--child-upload", "active", port, smallFile.string(), "in/s.bin"}, false);

        std::printf("file %zu MiB in %s, %d runs after a warm-up, medians; server vsftpd 3 on "
                    "127.0.0.1; machine load %s\n\n",
                    sizeMiB, work.parent_path().c_str(), runs, LoadAverage().c_str());
        std::printf("%-28s %12s %12s %12s %10s %14s\n", "", "data MB/s", "whole MB/s", "CPU s/GiB",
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
            const std::string serverCpu =
                sc.empty() ? "-" : std::to_string(Median(sc)).substr(0, 5);
            std::printf("%-28s %12.0f %12.0f %12.3f %10.1f %14s\n", kinds[k].name.c_str(),
                        dataRate[k], Median(w), cpu[k], Median(m), serverCpu.c_str());
        }
        std::printf("\nTNMFTP peak memory with a 16 MiB file: %.1f MiB\n\n", small.peakMiB);
        // Rows: 0-1 ours, 2-3 curl, 4 the limit, 5-6 ours and 7-8 curl against the null server.
        for (int server = 0; server < 2; ++server) {
            const std::size_t base = server == 0 ? 0 : 5;
            for (std::size_t mode = 0; mode < 2; ++mode) {
                const std::size_t ours = base + mode, theirs = base + 2 + mode;
                std::printf("%-8s %-12s data rate: %.2f x curl, %.0f %% of the limit; CPU: %.2f x "
                            "curl\n",
                            mode == 0 ? "active" : "passive",
                            server == 0 ? "vsftpd" : "null server",
                            dataRate[ours] / dataRate[theirs], 100 * dataRate[ours] / dataRate[4],
                            cpu[ours] / cpu[theirs]);
            }
        }
        for (std::size_t mode = 0; mode < 2 && kinds.size() > 11; ++mode)
            std::printf(
                "%-8s other build  data rate: %.2f x curl, %.0f %% of the limit; CPU: %.2f x "
                "curl\n",
                mode == 0 ? "active" : "passive", dataRate[10 + mode] / dataRate[2 + mode],
                100 * dataRate[10 + mode] / dataRate[4], cpu[10 + mode] / cpu[2 + mode]);
        std::printf("limit (read + send): %.0f %% of limit (sendfile)\n",
                    100 * dataRate[9] / dataRate[4]);
    }
    return 0;
}
