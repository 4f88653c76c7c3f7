// The least a node can spend to relay a host's frames: for every datagram that comes, one packet of a node's size to
// where a node sends it, from a thread that blocks in the kernel until then. No event loop, no session, no check, no
// schedule, no copy: what is left is the machine's own price of a wake, a receive and a send.
// Usage: bench_relay_floor artnet|sacn UNIVERSES SECONDS [PERIOD_US]
//   Given a period, it keeps a line's pace instead: it sleeps until each period's end on an absolute schedule, takes
//   whatever datagrams came meanwhile without waiting, and sends one packet to each universe; the least a node can
//   spend that paces its line by its own clock.
//   It listens on UDP 0.0.0.0:45818 (where the virtual interface listens) and sends Art-Net to 10.1.0.255:6454 or
//   sACN to 239.255.0.3 (and .4) through 10.1.0.1, as the relay rows' node does. It prints "ready" once listening and
//   "relayed N" when SECONDS have passed or it is told to stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr unsigned short interfacePort = 45818;
constexpr unsigned short artNetPort = 6454;
constexpr unsigned short sacnPort = 5568;
// Art-Net's ArtDmx header and E1.31's three layers before the start code, each with a whole universe.
constexpr size_t artNetPacketSize = 18 + 512;
constexpr size_t sacnPacketSize = 126 + 512;

std::atomic<bool> stopping{false};

void stop(int) { stopping = true; }

sockaddr_in ipv4(const char* address, unsigned short port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address, &at.sin_addr);
    return at;
}

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    if ((argc != 4 && argc != 5) || (std::strcmp(argv[1], "artnet") != 0 && std::strcmp(argv[1], "sacn") != 0)) {
        std::fprintf(stderr, "usage: bench_relay_floor artnet|sacn UNIVERSES SECONDS [PERIOD_US]\n");
        return 2;
    }
    // Its addresses are the bench's private network's: anywhere else they could be a real network's.
    const char* inNamespace = std::getenv("ORVELAN_NETNS");
    if (!inNamespace || !*inNamespace) {
        std::fprintf(stderr, "bench_relay_floor runs only inside the bench's private network namespace (scripts/bench.sh)\n");
        return 2;
    }
    const bool artNet = std::strcmp(argv[1], "artnet") == 0;
    const int universes = std::atoi(argv[2]) == 2 ? 2 : 1;
    const double seconds = std::atof(argv[3]);
    const long periodNs = argc == 5 ? std::atol(argv[4]) * 1000 : 0;
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);

    const int input = socket(AF_INET, SOCK_DGRAM, 0);
    const int output = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in listenAt = ipv4("0.0.0.0", interfacePort);
    if (input < 0 || output < 0 || bind(input, reinterpret_cast<const sockaddr*>(&listenAt), sizeof listenAt) != 0) {
        std::perror("bench_relay_floor");
        return 1;
    }
    // Woken once a second at most while nothing comes, so that the deadline and a stop are seen.
    const timeval wait{1, 0};
    setsockopt(input, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::array<sockaddr_in, 2> targets{};
    if (artNet) {
        const int on = 1;
        setsockopt(output, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        targets = {ipv4("10.1.0.255", artNetPort), ipv4("10.1.0.255", artNetPort)};
    } else {
        const in_addr through = ipv4("10.1.0.1", 0).sin_addr;
        setsockopt(output, IPPROTO_IP, IP_MULTICAST_IF, &through, sizeof through);
        targets = {ipv4("239.255.0.3", sacnPort), ipv4("239.255.0.4", sacnPort)};
    }
    std::array<char, sacnPacketSize> packet{};
    const size_t packetSize = artNet ? artNetPacketSize : sacnPacketSize;
    std::array<char, 2048> datagram{};

    std::printf("ready\n");
    std::fflush(stdout);
    const double deadline = monotonicSeconds() + seconds;
    long relayed = 0;
    if (periodNs > 0) {
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        while (!stopping && monotonicSeconds() < deadline) {
            due.tv_nsec += periodNs;
            due.tv_sec += due.tv_nsec / 1000000000;
            due.tv_nsec %= 1000000000;
            if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0)
                continue;
            // Bounded, as a node's read is: a flood cannot hold the line.
            for (int k = 0; k < 64 && recv(input, datagram.data(), datagram.size(), MSG_DONTWAIT) > 0; ++k) {
            }
            for (int universe = 0; universe < universes; ++universe) {
                const sockaddr_in& target = targets[size_t(universe)];
                sendto(output, packet.data(), packetSize, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
                ++relayed;
            }
        }
    } else {
        while (!stopping && monotonicSeconds() < deadline) {
            if (recv(input, datagram.data(), datagram.size(), 0) <= 0)
                continue;
            const sockaddr_in& target = targets[size_t(relayed % universes)];
            sendto(output, packet.data(), packetSize, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
            ++relayed;
        }
    }
    std::printf("relayed %ld\n", relayed);
    close(input);
    close(output);
    return 0;
}
