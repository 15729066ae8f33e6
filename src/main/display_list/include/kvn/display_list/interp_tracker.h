#pragma once
// Interpolation tagging and the instance tracker. Patches in the translated
// game code tag every matrix the game computes for a model part or an object,
// keyed by its RDRAM address; the display-list hook looks each loaded matrix up
// here while it walks a frame, runs the tracker after the walk, and asks for
// each matrix's final transform id. Equal ids in two frames name the same
// transform, which the renderer interpolates between.
//
// Thread rule: everything runs on the game's threads, one at a time (the
// tagging calls while the game builds a frame, the rest inside the hook).
#include <cstdint>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include "kvn/display_list/hook_services.h"

namespace kvn {

struct InterpInstance {
    std::uint32_t kind = 0;
    float position[3] = {};
    float axis[3][3] = {};
    float placed[3] = {};
    float scale = 0;
    std::uint32_t number = 0;
    std::uint32_t generation = 0;
};

struct InterpTaggedMatrix {
    std::uint32_t id = 0, generation = 0, key = 0;
};

struct InterpKindRecord {
    float position[3] = {};
    float axis[3][3] = {};
    float offset[3] = {};
    float placed[3] = {};
    float scale = 0, ratio = 1;
    std::uint32_t number = 0;
};

struct InterpKindHistory {
    std::vector<InterpKindRecord> records;
    std::uint32_t last_seen = 0;
};

class InterpTracker {
public:
    // The tables hold at most this many entries each; a game that tags more
    // matrices in one frame gets no id for the rest.
    static constexpr std::size_t TableLimit = 16384;

    // rdram_size: the window from guest 0x80000000 that object matrices are
    // read from. log: the interpolation log, or null for none.
    explicit InterpTracker(std::uint32_t rdram_size = 0x800000, std::FILE* log = nullptr, bool instances = true);
    ~InterpTracker();
    InterpTracker(const InterpTracker&) = delete;
    InterpTracker& operator=(const InterpTracker&) = delete;
    // Instance handling off when KVN_INTERP_INSTANCES begins with 0; the log
    // kvn_interp.log in the working folder when KVN_INTERP_LOG begins with 1.
    static InterpTracker* from_environment(std::uint32_t rdram_size);

    // Game side.
    void set_group(std::uint32_t a0);
    void set_matrix_slot(std::uint32_t address);
    void set_secondary_slot(std::uint32_t address);
    void tag_matrix(std::uint32_t address, std::uint32_t extra, float x, float y, float z);
    void track_object(const std::uint8_t* rdram, std::uint32_t matrix, std::uint32_t fixed, std::uint32_t ra);

    // Hook side.
    std::uint32_t next_generation();
    std::uint32_t lookup(std::uint32_t matrix, std::uint32_t& key, std::uint8_t& object);
    void set_object_kind(std::uint32_t key, std::uint32_t mesh);
    void set_object_placed(std::uint32_t key, const float position[3]);
    void track_instances(const std::vector<std::uint32_t>& keys);
    std::uint32_t transform_id(std::uint32_t id, std::uint32_t key) const;
    void log_frame(std::uint32_t untagged, std::uint32_t reused);
    std::uint32_t resolve_kind(std::uint32_t kind) const;

    // Fills the hook's interpolation services with this tracker.
    void install(DisplayListServices& services);

    // The tables, for tests and the inspector.
    const std::unordered_map<std::uint32_t, InterpInstance>& instances() const { return instance_table; }
    const std::unordered_map<std::uint32_t, InterpTaggedMatrix>& tagged() const { return tagged_table; }
    std::uint32_t generation() const { return current_generation; }
    // found 0, 1, 2 generations old; stale 3, 4, 5, 6+; unrecorded.
    const std::uint32_t* lookup_counts() const { return counts; }

private:
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::uint32_t rdram_size;
    std::FILE* log_file;
    std::size_t log_bytes = 0;
    bool owns_log = false;
    bool instances_on;

    std::uint32_t group_number = 0, first_address = 0, group_seed = 0, matrix_slot = 0, last_tagged = 0,
                  object_counter = 0, current_generation = 0;
    std::unordered_map<std::uint32_t, InterpInstance> instance_table;
    std::unordered_map<std::uint32_t, InterpTaggedMatrix> tagged_table;
    std::map<std::uint32_t, InterpKindHistory> histories;
    std::unordered_map<std::uint32_t, std::uint32_t> aliases;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> pair_counts;
    struct Spot {
        std::uint32_t kind;
        float position[3];
    };
    std::vector<Spot> spots;
    std::uint32_t counts[8] = {};
};

// The tracker that the translated game's tagging natives (kvn/game_natives.h)
// and the program's display-list hook share: made on first use, with the
// KVN_INTERP_INSTANCES choice and the KVN_INTERP_LOG log of the environment.
InterpTracker& process_interp_tracker();

} // namespace kvn
