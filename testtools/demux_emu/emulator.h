// The emulated demux devices of one process: filters, their buffers, the
// stream that feeds them, the call record, the faults and the clocks.
// emulator.cpp sets it up and keeps the driver's rules for open, fcntl,
// ioctl and close; emulator_feed.cpp delivers the stream and reads it;
// emulator_wait.cpp holds the waits and the clocks of virtual time;
// emulator_record.cpp writes the call record; emulator_frontend.cpp
// answers the front ends.
#pragma once

#include <poll.h>
#include <sys/select.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "section_assembler.h"
#include "timeline.h"

namespace demux_emu {

// Linux values for a filter that never had DMX_SET_BUFFER_SIZE.
constexpr std::uint64_t DEFAULT_FILTER_BUFFER = 8192;
constexpr std::uint32_t WHOLE_STREAM_PID = 0x2000;
constexpr std::size_t SECTION_FILTER_SIZE = 16;  // DMX_FILTER_SIZE

struct PesParams {
    std::uint16_t pid;
    std::uint32_t input;
    std::uint32_t output;
    std::uint32_t pes_type;
    std::uint32_t flags;
};

// What DMX_SET_FILTER asked for (struct dmx_sct_filter_params).
struct SectionParams {
    std::uint16_t pid;
    std::uint8_t filter[SECTION_FILTER_SIZE];
    std::uint8_t mask[SECTION_FILTER_SIZE];
    std::uint8_t mode[SECTION_FILTER_SIZE];
    std::uint32_t timeout_ms;
    std::uint32_t flags;
};

struct Filter {
    int fd = -1;
    std::size_t node = 0;
    bool nonblocking = false;
    std::uint64_t capacity = DEFAULT_FILTER_BUFFER;
    bool has_params = false;
    PesParams params{};
    // A section filter (DMX_SET_FILTER) instead of a PES filter.
    bool section = false;
    SectionParams section_params{};
    SectionAssembler assembler;
    bool section_done = false;           // one-shot section taken, or timed out
    std::int64_t timeout_at_ns = NEVER;  // virtual time of its timeout
    std::atomic<int> error{0};           // ETIMEDOUT for the next read
    // Section reads: bytes of the section being read that remain, <= 0
    // while its first three bytes are read (as the driver counts them).
    long todo = 0;
    std::uint8_t header[3] = {};
    bool started = false;
    bool ever_started = false;
    // Virtual time: the bytes waiting (content kept only for stream sources).
    std::uint64_t level = 0;
    std::string content;
    std::size_t content_head = 0;
    std::atomic<bool> overflow{false};
    // Real time: the write end of the pipe whose read end is `fd`.
    int pipe_write = -1;
    // Its node went away (`unplug`): it gets nothing more and stays dead.
    bool gone = false;
    // A front end's descriptor, not a filter: never started, never ready.
    bool frontend = false;
    ~Filter();
};

class Emulator : private Sink {
  public:
    // The emulator of this process, or null while it starts (callers then
    // use the C library directly).
    static Emulator* get();

    bool real_time() const {
        return config_.real_time;
    }

    // Whether `path` is under /dev/dvb/ (emulated, existing or not).
    static bool is_device_path(const char* path);
    int open_device(const char* path, int flags);
    // access(): 0 for a node that is there now, -1 with ENOENT for one
    // that is not or went away (what an open would meet).
    int access_device(const char* path);

    bool owns(int fd);
    // Records calls on emulated and negative descriptors; others go on.
    bool records(int fd) {
        return fd < 0 || owns(fd);
    }
    int fcntl(int fd, int command, void* argument, int (*real_fcntl)(int, int, ...));
    int ioctl(int fd, unsigned long request, void* argument);
    ssize_t read(int fd, void* buffer, std::size_t size);
    int close(int fd);

    // True with errno set when this wait is the one chosen to fail; the
    // time given with the fault passes first (at most `timeout_ns`, < 0 for
    // none).
    bool wait_fails(std::int64_t timeout_ns);
    // Virtual time: `timeout_ns` < 0 waits without limit; left with the time
    // that remains.
    int select(int count, fd_set* read_set, fd_set* write_set, fd_set* except_set,
               std::int64_t* timeout_ns);
    int poll(pollfd* fds, nfds_t count, std::int64_t timeout_ns);

    // Whether the settings give the machine's RAM; then sysinfo() is
    // answered, and recorded, here.
    bool tells_ram() const {
        return config_.ram != RamSetting::MACHINE;
    }
    int sysinfo(struct sysinfo* info);

    std::int64_t monotonic_ns();
    std::int64_t wall_ns();

    void finish();
    // Real time: the body of the thread that hands the stream to the pipes.
    void feed();

  private:
    // Held while the stream feeder runs beside the program (real time);
    // virtual time has the program's thread alone.
    using Guard = std::unique_lock<std::recursive_mutex>;
    Guard hold() {
        return config_.real_time ? Guard(lock_) : Guard(lock_, std::defer_lock);
    }

    Emulator() = default;
    void start();
    void fail_start(const std::string& why);

    void bytes(std::uint32_t pid, std::uint64_t count) override;
    void packet(const std::uint8_t* packet) override;
    void put(const std::shared_ptr<Filter>& filter, const std::uint8_t* data, std::uint64_t count);
    // Hands over what is due by now: deliveries, timeouts, unplugs.
    void pump();
    void deliver_until(std::int64_t until_ns);
    // emulator_unplug.cpp: the nodes that go away and come back.
    bool load_unplugs(std::string& error);
    std::int64_t next_plug_ns() const;
    void plug_event();                     // the next unplug or replug, due now
    void fire_plugs(std::int64_t now_ns);  // real time: those due by the monotonic `now_ns`
    // emulator_frontend.cpp: whether a node is a front end (its name begins
    // with "frontend"), and a call on one; returns 0 or the errno, the
    // call's words added to `line`.
    static bool is_frontend_path(const std::string& path);
    int frontend_ioctl(unsigned long request, void* argument, std::string& line);
    // A read of a filter whose node went away; false when it is not gone.
    bool gone_read(const Filter& filter, ssize_t& result) const;
    bool ready(const Filter& filter) const;
    // Moves virtual time to the next delivery, or to `deadline` when that
    // comes first; false when neither will ever come.
    bool advance_time(std::int64_t deadline);
    // How long a wait with a connected peer among its descriptors first
    // waits in real time, before virtual time jumps to `deadline`.
    std::int64_t peer_grace_ns(bool peer_waited, std::int64_t deadline) const;
    bool only_filters(int limit, const fd_set& read_set);
    int select_filters(fd_set& read_set, std::int64_t* timeout_ns);
    Filter* find(int fd);

    int set_buffer_size(Filter& filter, unsigned long size);
    int set_pes_filter(Filter& filter, const PesParams& params);
    void start_filter(Filter& filter);
    int set_section_filter(Filter& filter, const SectionParams& params);
    int start_section_filter(Filter& filter);
    // A whole section of `filter`'s PID, from the stream.
    void section_arrived(const std::shared_ptr<Filter>& filter, const std::uint8_t* section,
                         std::size_t length);
    // Virtual time: the earliest timeout of a section filter, NEVER for none.
    std::int64_t next_timeout_ns() const;
    // The next moment anything happens: a delivery or a timeout.
    std::int64_t next_event_ns() const;
    // Marks the section filters whose timeout is due by `now_ns` (virtual
    // time, or the real monotonic clock) as timed out.
    void fire_timeouts(std::int64_t now_ns);
    // Real time: the feeder looks at the timeouts again (a filter started).
    void wake_feeder();
    // Real time, in the feeder: waits until the monotonic clock reads
    // `until_ns`, the next timeout or a wake-up, whichever comes first.
    void wait_for_timeout(Guard& guard, std::int64_t until_ns);
    ssize_t read_section(Filter& filter, std::uint8_t* buffer, std::size_t size);
    // One read of the filter's buffer as the driver's buffer read makes it.
    ssize_t buffer_read(Filter& filter, std::uint8_t* buffer, std::size_t size);
    ssize_t buffer_read_virtual(Filter& filter, std::uint8_t* buffer, std::size_t size);
    ssize_t buffer_read_pipe(Filter& filter, std::uint8_t* buffer, std::size_t size);
    void take_content(Filter& filter, void* buffer, std::size_t count);
    void read_pipe_overflow(Filter& filter);

    void record(const std::string& line);
    const Fault* fault(FaultKind kind, std::uint64_t nth, const char* path) const;

    void start_feeder();

    Config config_;
    Timeline timeline_;
    std::string log_path_;
    bool keep_content_ = false;

    std::recursive_mutex lock_;
    std::condition_variable_any feeder_wake_;  // real time: a new timeout to watch
    std::vector<std::shared_ptr<Filter>> by_fd_;
    std::vector<std::shared_ptr<Filter>> filters_;
    std::vector<unsigned> node_filters_;
    std::vector<Filter*> waited_;  // the filters of the current wait

    struct PlugEvent {
        std::int64_t at_ns;
        std::size_t node;
        bool back;  // a replug, else an unplug
    };
    std::vector<PlugEvent> plug_events_;  // in time order
    std::size_t next_plug_ = 0;
    std::vector<bool> node_gone_;

    std::int64_t now_ns_ = 0;  // virtual time since the start
    std::uint64_t select_calls_ = 0;
    std::uint64_t read_calls_ = 0;
    std::uint64_t open_calls_ = 0;
    bool any_section_filter_ = false;  // once set, waits look at the timeouts too

    // Real time: the first open (the library's start until then), and the
    // start of the stream: the first open too when paced, the first started
    // filter with `pace fast`, whose stream would else be gone unseen.
    bool opened_ = false;
    std::int64_t real_start_ns_ = 0;
    bool feeder_started_ = false;
    std::int64_t stream_start_ns_ = 0;
    bool stream_ended_ = false;
    // Writes gathered while the stream is emitted, made after the lock.
    struct PendingWrite {
        std::shared_ptr<Filter> filter;
        std::string content;
        std::uint64_t zero_count;  // bytes without content, after `content`
    };
    std::vector<PendingWrite> pending_;
};

}  // namespace demux_emu
