// Tagging keeps, per matrix address, the id of what it draws; the tracker
// numbers the instances of each kind so that numbers follow positions, not
// memory slots, from one frame to the next.
#include "kvn/display_list/interp_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace kvn {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Records two sorts of instance, groups (tagged through a matrix slot) and objects (read straight
// from a matrix in memory), and gives those of one kind stable numbers by matching them with the
// last list's records. During game code, set_group, the slot setters, tag_matrix and track_object
// fill the tables. While a list is walked, lookup turns a matrix address into an id and key;
// track_instances then numbers the keys seen, and transform_id mixes that number into the final
// id. Bit 31 of a key marks an object, and ages are counted in generations, which next_generation
// advances.
constexpr u64 Golden = 0x9E3779B97F4A7C15ull;
// The product's high bits are the well mixed ones, so callers shift right by 32 or 33 instead of
// masking the low end.
u64 ghash(u64 x) { return x * Golden; }

// Positions and axes pass through here because a NaN fails every ordered comparison: it would slip
// past the distance limits and upset the candidate sort.
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }
float dist2(const float a[3], const float b[3]) {
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}
float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
bool nonzero(const float a[3]) { return a[0] != 0 || a[1] != 0 || a[2] != 0; }

// 50 MiB, as 50 * 1024 * 1024.
constexpr std::size_t LogLimit = 52428800;

} // namespace

// A null log turns logging off. The constructor takes no ownership of the file; from_environment
// sets owns_log for the one it opens itself.
InterpTracker::InterpTracker(u32 size, std::FILE* log, bool instances)
    : rdram_size(size), log_file(log), instances_on(instances) {}

InterpTracker::~InterpTracker() {
    if (owns_log && log_file != nullptr) std::fclose(log_file);
}

// The caller owns the returned tracker. Instances stay on unless their variable starts with 0,
// while the log needs a leading 1. If the file can't be created, the tracker still works, just
// without a log.
InterpTracker* InterpTracker::from_environment(u32 size) {
    const char* inst = std::getenv("KVN_INTERP_INSTANCES");
    const char* want = std::getenv("KVN_INTERP_LOG");
    std::FILE* log = nullptr;
    if (want != nullptr && want[0] == '1') {
        log = std::fopen("kvn_interp.log", "w");
        std::fprintf(stderr, "Interpolation log: %s\n",
                     log != nullptr ? "on, kvn_interp.log" : "couldn't create kvn_interp.log");
    }
    auto* t = new InterpTracker(size, log, !(inst != nullptr && inst[0] == '0'));
    t->owns_log = log != nullptr;
    return t;
}

void InterpTracker::log(const char* format, ...) {
    if (log_file == nullptr) return;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(log_file, format, args);
    va_end(args);
    // vfprintf returns a negative value on failure, which must not be added to the unsigned byte
    // count.
    if (n > 0) log_bytes += static_cast<std::size_t>(n);
    // An oversized log is closed and logging stops for the run.
    if (log_bytes > LogLimit) {
        if (owns_log) std::fclose(log_file);
        // Null stops further logging and also keeps the destructor from closing the file a second
        // time.
        log_file = nullptr;
    }
}

// Starts a new instance: the tags that follow share group_number as their key. Clearing
// first_address makes the next slot address the base for the group, and the set low bit keeps the
// seed from being 0, which tag_matrix reads as having no seed.
void InterpTracker::set_group(u32 a0) {
    group_number++;
    first_address = 0;
    group_seed = static_cast<u32>(ghash(a0) >> 32) | 1;
}

// Slots are relative to the group's first address, so ids stay the same when the game's buffer
// moves. With a first address of 0x1000, that address gives slot 1 and 0x1040 gives 64 / 32 + 1 =
// 3. Address 0 selects slot 0, which makes tag_matrix do nothing.
void InterpTracker::set_matrix_slot(u32 address) {
    if (address == 0) {
        matrix_slot = 0;
        return;
    }
    if (first_address == 0) first_address = address;
    matrix_slot = static_cast<u32>(static_cast<std::int32_t>(address - first_address) / 32 + 1);
}

// Same numbering as set_matrix_slot but with the top bit added, so the first address gives
// 0x80000001 here and 1 there, and the two uses of one address get different ids.
void InterpTracker::set_secondary_slot(u32 address) {
    if (first_address == 0) first_address = address;
    matrix_slot = static_cast<u32>(static_cast<std::int32_t>(address - first_address) / 32) + 0x80000001u;
}

// Files the matrix under its physical address with an id made from slot and extra. Both table
// limits are tested before anything is inserted, because operator[] below would otherwise create
// an instance whose tag is then refused.
void InterpTracker::tag_matrix(u32 address, u32 extra, float x, float y, float z) {
    if (matrix_slot == 0) return;
    const u32 physical = address & 0x1FFFFFFF;
    const bool have_instance = instance_table.count(group_number) != 0;
    const bool have_tag = tagged_table.count(physical) != 0;
    // Full tables take nothing new: that matrix stays unrecorded.
    if ((!have_instance && instance_table.size() >= TableLimit) || (!have_tag && tagged_table.size() >= TableLimit))
        return;
    // The shift by 33 leaves 31 bits, so an id can't equal 0xFFFFFFFF, the value lookup returns
    // for nothing found.
    const u32 id = static_cast<u32>(ghash(static_cast<u64>(matrix_slot) << 32 | extra) >> 33);
    InterpInstance& inst = instance_table[group_number];
    // Only the first matrix tagged in a group describes the instance; later ones add tags but
    // leave its kind, generation and position alone.
    if (inst.kind == 0) {
        inst.kind = group_seed != 0 ? group_seed : (id | 1);
        inst.generation = current_generation;
        inst.position[0] = finite(x);
        inst.position[1] = finite(y);
        inst.position[2] = finite(z);
    }
    tagged_table[physical] = {id, current_generation, group_number};
    // Lets track_object recognise a matrix that has just been tagged and leave its finer group tag
    // in place.
    last_tagged = physical;
}

// Records a matrix that carries no group tag as an object with its own key, reading position, axes
// and scale from the 4x4 float matrix at matrix, while the tag is filed under fixed.
void InterpTracker::track_object(const std::uint8_t* rdram, u32 matrix, u32 fixed, u32 ra) {
    // 0 is no tagged address, not the matrix at physical 0.
    if (last_tagged != 0 && (fixed & 0x1FFFFFFF) == last_tagged) {
        last_tagged = 0;
        return;
    }
    const u32 physical = fixed & 0x1FFFFFFF;
    if (instance_table.size() >= TableLimit || (tagged_table.count(physical) == 0 && tagged_table.size() >= TableLimit))
        return;
    object_counter++;
    // Bit 31 separates object keys from group numbers; lookup, set_object_kind, set_object_placed
    // and track_instances test it.
    const u32 key = object_counter | 0x80000000u;
    InterpInstance inst;
    // Provisional kind: set_object_kind replaces it once the walker has found a mesh for the
    // object.
    inst.kind = static_cast<u32>(ghash(ra) >> 32) | 0x80000001u;
    inst.generation = current_generation;
    const u32 m = matrix & 0x1FFFFFFF;
    const auto word = [&](u32 o) {
        float f = 0;
        // Comparing m first keeps rdram_size - m from wrapping below zero. A read outside memory,
        // or with no memory given, yields 0.
        if (rdram != nullptr && m <= rdram_size && o + 4 <= rdram_size - m) std::memcpy(&f, rdram + m + o, 4);
        return finite(f);
    };
    // The fourth row, at bytes 48 to 59, holds the translation.
    for (int i = 0; i < 3; i++) inst.position[i] = word(48 + 4 * i);
    float lengths = 0;
    for (int a = 0; a < 3; a++) {
        float* v = inst.axis[a];
        for (int i = 0; i < 3; i++) v[i] = word(16 * a + 4 * i);
        // Each row is split into a unit direction and a length. Rows of length 2, 2 and 2 give a
        // scale of 2; a zero row stays zero, which avoids dividing by zero and marks the axis as
        // unusable for matching.
        const float l2 = dot(v, v);
        const float l = std::sqrt(l2);
        lengths += l;
        if (l2 > 0)
            for (int i = 0; i < 3; i++) v[i] /= l;
        else
            v[0] = v[1] = v[2] = 0;
    }
    // A scale of 0 means unknown: the scale tests in track_instances run only when both sides are
    // above 0.
    inst.scale = std::isfinite(lengths / 3) ? lengths / 3 : 0;
    instance_table[key] = inst;
    tagged_table[physical] = {inst.kind >> 1, current_generation, key};
}

// Advances the clock by which ages are measured and prunes tables that have grown beyond 4096
// entries. The unsigned subtraction gives the right age even after the counter wraps.
u32 InterpTracker::next_generation() {
    current_generation++;
    if (tagged_table.size() > 4096)
        for (auto it = tagged_table.begin(); it != tagged_table.end();)
            it = current_generation - it->second.generation >= 4 ? tagged_table.erase(it) : std::next(it);
    // Instances are kept one generation longer than tags, so pruning alone doesn't leave a tag
    // pointing at a missing instance.
    if (instance_table.size() > 4096)
        for (auto it = instance_table.begin(); it != instance_table.end();)
            it = current_generation - it->second.generation >= 5 ? instance_table.erase(it) : std::next(it);
    // Histories of kinds gone for more than two generations start over anyway.
    if (histories.size() > 4096)
        for (auto it = histories.begin(); it != histories.end();)
            it = current_generation - it->second.last_seen > 2 ? histories.erase(it) : std::next(it);
    return current_generation;
}

// Returns the id for a matrix recorded at most two generations ago, else 0xFFFFFFFF. The key is
// set only when an instance can be tracked; with instances off, a group matrix still returns its
// plain id with key 0.
u32 InterpTracker::lookup(u32 matrix, u32& key, std::uint8_t& object) {
    key = 0;
    object = 0;
    const auto t = tagged_table.find(matrix & 0x1FFFFFFF);
    if (t == tagged_table.end()) {
        counts[7]++;
        return 0xFFFFFFFF;
    }
    const u32 age = current_generation - t->second.generation;
    if (age > 2) {
        // Slots 3 to 5 count exact ages and slot 6 the rest: an age of 9 goes to counts[6]. Slot 7
        // is for addresses with no tag at all.
        counts[std::min<u32>(age, 6)]++;
        return 0xFFFFFFFF;
    }
    counts[age]++;
    object = static_cast<std::uint8_t>(t->second.key >> 31);
    if (instances_on) {
        const auto i = instance_table.find(t->second.key);
        if (i != instance_table.end() && i->second.kind != 0) {
            key = t->second.key;
            return t->second.id;
        }
    }
    // An object's id is just its kind, shared by its siblings, so without an instance number to
    // tell them apart it is withheld.
    return (t->second.key & 0x80000000u) != 0 ? 0xFFFFFFFF : t->second.id;
}

// Derives an object's kind from its mesh, so equal meshes become one kind. A mesh of 0 keeps the
// provisional kind, and group keys are ignored.
void InterpTracker::set_object_kind(u32 key, u32 mesh) {
    if ((key & 0x80000000u) == 0 || mesh == 0) return;
    const auto i = instance_table.find(key);
    if (i != instance_table.end()) i->second.kind = static_cast<u32>(ghash(mesh) >> 32) | 0x80000001u;
}

// The placed position only breaks ties between equally good matches in track_instances.
void InterpTracker::set_object_placed(u32 key, const float p[3]) {
    if ((key & 0x80000000u) == 0) return;
    const auto i = instance_table.find(key);
    if (i == instance_table.end()) return;
    for (int k = 0; k < 3; k++) i->second.placed[k] = finite(p[k]);
}

// Follows aliases to the kind that stands for the whole merged set: with 9 to 5, 5 to 3 and 3 to
// itself, 9 gives 3. A kind without an alias is returned as is.
u32 InterpTracker::resolve_kind(u32 kind) const {
    // Aliases only ever point at a smaller kind, so the chain ends; the bound
    // keeps it finite whatever the table holds.
    for (std::size_t steps = 0; steps <= aliases.size(); steps++) {
        const auto a = aliases.find(kind);
        if (a == aliases.end() || a->second == kind) return kind;
        kind = a->second;
    }
    return kind;
}

// Call it after track_instances, which assigns the number and may change the kind. For objects the
// current kind replaces the id from lookup, since that id may predate set_object_kind or a merge.
// An unknown key counts as number 0.
u32 InterpTracker::transform_id(u32 id, u32 key) const {
    const auto i = instance_table.find(key);
    u32 number = 0, h = id;
    if (i != instance_table.end()) {
        number = i->second.number;
        if ((key & 0x80000000u) != 0) h = i->second.kind >> 1;
    }
    return static_cast<u32>(ghash(static_cast<u64>(h) << 32 | number) >> 33);
}

// Works in three passes: merge object kinds that keep turning up at each other's positions, match
// every kind's instances with its previous records and number them, then store the object
// positions for the next call.
void InterpTracker::track_instances(const std::vector<u32>& keys) {
    struct Kind {
        std::vector<u32> keys;
        bool object = false;
    };
    // The ordered map makes the kinds come out in the same order whatever the order of the keys.
    std::map<u32, Kind> kinds;
    u32 ages[4] = {};
    for (u32 key : keys) {
        const auto found = instance_table.find(key);
        if (found == instance_table.end()) continue;
        InterpInstance& inst = found->second;
        if ((key & 0x80000000u) != 0) {
            const u32 k = resolve_kind(inst.kind);
            bool same = false;
            const Spot* other = nullptr;
            for (const Spot& s : spots) {
                if (dist2(s.position, inst.position) > 1.0f) continue;
                if (s.kind == k)
                    same = true;
                else
                    other = &s;
            }
            // Another kind stood within 1 unit of here last time and this one did not, which
            // suggests one thing drawn with alternating meshes. The third such sighting of a pair
            // merges it, so a single coincidence has no effect.
            if (!same && other != nullptr) {
                const u32 a = resolve_kind(inst.kind), b = resolve_kind(other->kind);
                if (a != b) {
                    const auto pair = std::make_pair(std::max(a, b), std::min(a, b));
                    if (++pair_counts[pair] > 2) {
                        aliases[pair.first] = pair.second;
                        // The smaller kind points at itself, which is where resolve_kind stops.
                        aliases[pair.second] = pair.second;
                    }
                }
            }
            inst.kind = resolve_kind(inst.kind);
        }
        Kind& kind = kinds[inst.kind];
        kind.keys.push_back(key);
        kind.object = (key & 0x80000000u) != 0;
        ages[std::min<u32>(current_generation - inst.generation, 3)]++;
    }
    log(" instances %zu, built 0/1/2/3+ lists ago: %u %u %u %u\n", keys.size(), ages[0], ages[1], ages[2], ages[3]);

    for (auto& [kind_id, kind] : kinds) {
        InterpKindHistory& history = histories[kind_id];
        // Records this old would pair instances with positions they left long ago.
        if (current_generation - history.last_seen > 2) history.records.clear();
        history.last_seen = current_generation;
        const bool verbose = kind.object && kind.keys.size() > 1;
        if (verbose) log(" kind %08X: %zu now, %zu before\n", kind_id, kind.keys.size(), history.records.size());

        struct Candidate {
            float primary, secondary;
            u32 i, j;
        };
        std::vector<Candidate> candidates;
        std::vector<InterpInstance*> now;
        for (u32 key : kind.keys) now.push_back(&instance_table[key]);
        for (u32 i = 0; i < now.size(); i++) {
            const InterpInstance& a = *now[i];
            if (kind.object && !spots.empty()) {
                bool same = false, other = false;
                for (const Spot& s : spots) {
                    if (dist2(s.position, a.position) > 1.0f) continue;
                    (s.kind == kind_id ? same : other) = true;
                }
                // With another kind on this spot last time and none of its own, the instance is
                // kept out of matching and numbered as new, rather than blended from a sibling
                // elsewhere.
                if (!same && other) {
                    if (verbose)
                        log("  (at (%.1f %.1f %.1f): another kind's spot last time)\n", a.position[0], a.position[1],
                            a.position[2]);
                    continue;
                }
            }
            for (u32 j = 0; j < history.records.size(); j++) {
                const InterpKindRecord& b = history.records[j];
                // The limit is squared: 65536 is 256 * 256, so a jump of more than 256 units is no
                // match.
                if (dist2(a.position, b.position) > 65536.0f) continue;
                float o = 0;
                // The sum is 3 for equal orientations, so o is 0. A quarter turn about one axis
                // leaves one dot product at 1 and two at 0, giving o = 2, and (4 * 2) squared = 64
                // weighs like a move of 8 units.
                if (nonzero(a.axis[0]) && nonzero(b.axis[0]))
                    o = 3 - (dot(a.axis[0], b.axis[0]) + dot(a.axis[1], b.axis[1]) + dot(a.axis[2], b.axis[2]));
                float s = 0;
                if (a.scale > 0 && b.scale > 0) {
                    // The bound is ln 3: a scale more than three times larger or smaller rules the
                    // pair out.
                    if (std::fabs(std::log(a.scale / b.scale)) > 1.0986123f) continue;
                    // Compares with the scale expected if the last ratio repeats. Being off by a
                    // factor of 2 costs 0.6931 * 92.33 = 64, as much as 64 units of distance.
                    s = std::fabs(std::log(a.scale / (b.scale * b.ratio))) * 92.33248f;
                }
                // Where the record would be if it repeated its last step: from x = 10 with offset
                // 5, the best match is at 15, so two objects passing each other keep their
                // numbers.
                const float moved[3] = {b.position[0] + b.offset[0], b.position[1] + b.offset[1],
                                        b.position[2] + b.offset[2]};
                candidates.push_back(
                    {s * s + (4 * o) * (4 * o) + dist2(a.position, moved), dist2(a.placed, b.placed), i, j});
            }
        }
        // The stable sort leaves complete ties in key and record order, so the same input gives
        // the same numbers.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
            return x.primary != y.primary ? x.primary < y.primary : x.secondary < y.secondary;
        });
        std::vector<InterpKindRecord> records(now.size());
        for (u32 i = 0; i < now.size(); i++) {
            InterpKindRecord& r = records[i];
            std::memcpy(r.position, now[i]->position, sizeof(r.position));
            std::memcpy(r.axis, now[i]->axis, sizeof(r.axis));
            std::memcpy(r.placed, now[i]->placed, sizeof(r.placed));
            r.scale = now[i]->scale;
        }
        std::vector<bool> taken_i(now.size(), false), taken_j(history.records.size(), false),
            numbered(now.size(), false);
        // Greedy matching: the closest pair goes first, and each instance and each record is used
        // at most once.
        for (const Candidate& c : candidates) {
            if (taken_i[c.i] || taken_j[c.j]) continue;
            taken_i[c.i] = taken_j[c.j] = numbered[c.i] = true;
            InterpInstance& a = *now[c.i];
            const InterpKindRecord& b = history.records[c.j];
            a.number = b.number;
            for (int k = 0; k < 3; k++) records[c.i].offset[k] = a.position[k] - b.position[k];
            // Bounds the prediction for the next list: growth from 1 to 2.8 is stored as 2.
            if (a.scale > 0 && b.scale > 0) records[c.i].ratio = std::clamp(a.scale / b.scale, 0.5f, 2.0f);
            if (verbose)
                log("  #%u at (%.1f %.1f %.1f) <- (%.1f %.1f %.1f) d %.1f, scale %.3f <- %.3f, placed (%.1f %.1f %.1f) "
                    "<- "
                    "(%.1f %.1f %.1f)\n",
                    a.number, a.position[0], a.position[1], a.position[2], b.position[0], b.position[1], b.position[2],
                    std::sqrt(c.primary), a.scale, b.scale, a.placed[0], a.placed[1], a.placed[2], b.placed[0],
                    b.placed[1], b.placed[2]);
        }
        for (u32 i = 0; i < now.size(); i++) {
            if (numbered[i]) continue;
            u32 n = 0;
            // A number is taken if an old record has it, even one left unmatched, so a newcomer
            // isn't mistaken for something that just vanished. With records 0, 1 and 3, the first
            // newcomer gets 2.
            const auto held = [&](u32 v) {
                for (const InterpKindRecord& r : history.records)
                    if (r.number == v) return true;
                for (u32 k = 0; k < now.size(); k++)
                    if (numbered[k] && now[k]->number == v) return true;
                return false;
            };
            while (held(n)) n++;
            now[i]->number = n;
            numbered[i] = true;
            if (verbose)
                log("  #%u at (%.1f %.1f %.1f) new, scale %.3f, placed (%.1f %.1f %.1f)\n", n, now[i]->position[0],
                    now[i]->position[1], now[i]->position[2], now[i]->scale, now[i]->placed[0], now[i]->placed[1],
                    now[i]->placed[2]);
        }
        for (u32 i = 0; i < now.size(); i++) records[i].number = now[i]->number;
        history.records = std::move(records);
    }

    // The spots read above must be those of the previous call, so they are replaced only after
    // every kind has been matched.
    spots.clear();
    for (const auto& [kind_id, kind] : kinds) {
        if (!kind.object) continue;
        for (u32 key : kind.keys) {
            const InterpInstance& inst = instance_table[key];
            Spot s{kind_id, {inst.position[0], inst.position[1], inst.position[2]}};
            spots.push_back(s);
        }
    }
}

void InterpTracker::log_frame(u32 untagged, u32 reused) {
    if (log_file != nullptr) {
        // Flushed before logging, because log may close the file and clear the pointer.
        std::fflush(log_file);
        log("generation %u: lookups found 0/1/2 lists ago %u %u %u, stale 3/4/5/6+ %u %u %u %u, unrecorded %u, "
            "untagged %u, reused entries %u\n",
            current_generation, counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7],
            untagged, reused);
    }
    // The counters cover one frame, so they are reset even when no log is open.
    std::fill(std::begin(counts), std::end(counts), 0u);
}

// The callbacks hold a plain pointer to this tracker, so it must outlive every use of the
// services.
void InterpTracker::install(DisplayListServices& s) {
    s.interp_next_generation = [this] { return next_generation(); };
    s.interp_lookup = [this](u32 m, u32& key, std::uint8_t& object) { return lookup(m, key, object); };
    s.interp_set_object_kind = [this](u32 key, u32 mesh) { set_object_kind(key, mesh); };
    s.interp_set_object_placed = [this](u32 key, const float p[3]) { set_object_placed(key, p); };
    s.interp_track_instances = [this](const std::vector<u32>& keys) { track_instances(keys); };
    s.interp_transform_id = [this](u32 id, u32 key) { return transform_id(id, key); };
    s.interp_log_frame = [this](u32 untagged, u32 reused) { log_frame(untagged, reused); };
}

} // namespace kvn
