/*
 * Writes values into a parsed module's specialization constants and, when optimizing, removes code
 * those values make unreachable. A run copies the words into per-thread buffers, patches the
 * constants, folds what has become constant and prunes phis; compact then packs the surviving
 * words into the output and must come last. Until then removal just overwrites words with
 * kRemoved, so the module's instruction indices and word positions stay valid. Two counts drive
 * it: a block goes when its last counted reference does, a value when its last use does, and each
 * releases what it named in turn.
 */
#include "spirv/spirv_specializer.h"

#include "platform/log.h"
#include "spirv/spirv_layout.h"

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <cstring>

namespace Prismo {

using namespace spirv_layout;

namespace {

// Unevaluated and variable are kept apart because fold treats an operand that was not visited in
// time as an error, but one known to vary as an ordinary case.
enum : uint32_t { kUnevaluated = 0, kConstant = 1, kVariable = 2 };

struct Value {
    uint32_t state = kUnevaluated;
    uint32_t value = 0;
};

constexpr Value kNotConstant{kVariable, 0};

constexpr Value constant(uint32_t x) { return {kConstant, x}; }
constexpr Value truth(bool x) { return {kConstant, x ? 1u : 0u}; }

// Per-thread working state, kept between calls so that a shader thread allocates
// only on its first specialisations.
struct Work {
    // Per instruction index: the label references that still count, back edges left out.
    std::vector<uint32_t> references;
    std::vector<uint32_t> uses;
    // Indexed by result id, unlike the two counts above.
    std::vector<Value> values;
    std::vector<uint32_t> words;
    std::vector<uint32_t> valueStack;
    std::vector<uint32_t> labelStack; // (label ID, index of the naming instruction)
    std::vector<uint32_t> phiStack;
    std::vector<uint32_t> operands;
};

// Calls on a thread reuse these buffers, so one Specializer at a time may work on them.
thread_local Work t_work;

constexpr uint32_t instructionWord(uint32_t count, uint32_t opcode) { return (count << 16) | opcode; }

class Specializer {
public:
    Specializer(const SpirvModule& module, Work& work, bool optimize)
        : module_(module), work_(work), words_(work.words), optimize_(optimize) {}

    bool run(const SpecConstant* constants, uint32_t count) {
        prepare();
        if (!patch(constants, count)) return false;
        if (optimize_) {
            if (!fold()) return false;
            cleanDecorations();
        }
        // Folding a later branch can remove a parent of a phi that fold has already visited, such
        // as the source of a loop's back edge, so the surviving phis are checked again.
        for (uint32_t phi : module_.phis())
            if (live(phi) && !prunePhi(phi)) return false;
        return true;
    }

    // Closes the gaps left by removed instructions and writes the result.
    void compact(std::vector<uint8_t>& output) {
        // The five header words stay as they are. Instructions slide down within the same buffer,
        // and the write position never passes the read position, so no unread word is lost.
        // Afterwards the module's word positions no longer fit this buffer.
        size_t position = 5;
        for (const SpirvModule::Instruction& instruction : module_.instructions()) {
            const uint32_t w = instruction.wordIndex;
            if (words_[w] == kRemoved) continue;
            const uint32_t op = opcodeOf(words_[w]);
            const uint32_t count = wordCountOf(words_[w]);
            if (count == 0) continue;
            if (optimize_ && (op == spv::OpSource || op == spv::OpName || op == spv::OpMemberName)) continue;
            std::copy(words_.begin() + w, words_.begin() + w + count, words_.begin() + position);
            position += count;
        }
        output.resize(position * 4);
        std::memcpy(output.data(), words_.data(), position * 4);
    }

private:
    // Instructions go by their index here; wordOf gives where one starts in words_, and
    // instructionOf leads from a result id back to the index.
    uint32_t wordOf(uint32_t i) const { return module_.instructions()[i].wordIndex; }
    bool live(uint32_t i) const { return words_[wordOf(i)] != kRemoved; }
    uint32_t opcodeAt(uint32_t i) const { return opcodeOf(words_[wordOf(i)]); }
    uint32_t countAt(uint32_t i) const { return wordCountOf(words_[wordOf(i)]); }

    uint32_t instructionOf(uint32_t id) const {
        const std::vector<uint32_t>& results = module_.results();
        return id < results.size() ? results[id] : kNone;
    }

    Value valueOf(uint32_t id) const { return id < work_.values.size() ? work_.values[id] : kNotConstant; }

    // Leaves the use and reference counts alone, so a caller that must release operands or labels
    // has to collect them before this wipes their ids.
    void remove(uint32_t i) {
        const uint32_t w = wordOf(i);
        const uint32_t count = std::max(1u, wordCountOf(words_[w]));
        std::fill(words_.begin() + w, words_.begin() + w + count, kRemoved);
    }

    void prepare() {
        work_.references = module_.inDegrees();
        const std::vector<uint32_t>& back = module_.backReferences();
        // A loop header named by one branch from above and one back edge has two references in the
        // module and one here. Counting the back edge would let a loop keep itself alive after its
        // entry is gone.
        for (size_t i = 0; i < back.size(); i++) work_.references[i] -= back[i];
        work_.uses = module_.outDegrees();
        work_.values.assign(module_.results().size(), Value{});
        words_.assign(module_.words(), module_.words() + module_.wordCount());
    }

    bool patch(const SpecConstant* constants, uint32_t count) {
        const std::vector<SpirvModule::Specialization>& table = module_.specializations();
        for (uint32_t c = 0; c < count; c++) {
            const SpecConstant& spec = constants[c];
            if (spec.id >= table.size() || table[spec.id].constant == kNone) continue;
            const uint32_t i = table[spec.id].constant;
            const uint32_t w = wordOf(i);
            const uint32_t op = opcodeOf(words_[w]);
            const uint32_t n = wordCountOf(words_[w]);
            if (op == spv::OpSpecConstant) {
                if (n < 4) {
                    platform::log_error("Optimization error. Specialization constant has less words than expected.");
                    return false;
                }
                // Three words hold the opcode, type and result; the rest are the value. A 32-bit
                // constant has 4 words and needs one value word, a 64-bit one has 5 and needs two.
                if (n - 3 != spec.values.size()) {
                    platform::log_error(
                        "Optimization error. Value count for specialization constant %u differs from the "
                        "expected size.",
                        spec.id);
                    return false;
                }
                words_[w] = instructionWord(n, spv::OpConstant);
                std::copy(spec.values.begin(), spec.values.end(), words_.begin() + w + 3);
            } else if (op == spv::OpSpecConstantTrue || op == spv::OpSpecConstantFalse) {
                // A boolean takes one value word: non-zero is true.
                if (spec.values.size() != 1) {
                    platform::log_error(
                        "Optimization error. Value count for specialization constant %u differs from the "
                        "expected size.",
                        spec.id);
                    return false;
                }
                words_[w] = instructionWord(n, spec.values[0] != 0 ? spv::OpConstantTrue : spv::OpConstantFalse);
            } else {
                // An id given twice ends here as well, since its first entry has already turned
                // the instruction into a plain constant.
                platform::log_error("Optimization error. Can't patch opCode %u.", op);
                return false;
            }
            // SpecId belongs to specialization constants alone, so the decoration cannot stay on
            // what is now a plain constant.
            if (live(table[spec.id].decoration)) remove(table[spec.id].decoration);
        }
        return true;
    }

    bool isInt32Type(uint32_t typeId) const {
        const uint32_t t = instructionOf(typeId);
        if (t == kNone) return false;
        const uint32_t w = wordOf(t);
        return opcodeOf(words_[w]) == spv::OpTypeInt && wordCountOf(words_[w]) >= 3 && words_[w + 2] == 32;
    }

    bool isBoolType(uint32_t typeId) const {
        const uint32_t t = instructionOf(typeId);
        return t != kNone && opcodeOf(words_[wordOf(t)]) == spv::OpTypeBool;
    }

    // The evaluation table. base is the word of the first operand (3, or 4 inside an
    // OpSpecConstantOp). Operands outside the instruction make the result unknown.
    Value evaluate(uint32_t op, const uint32_t* inst, uint32_t count, uint32_t base) const {
        const auto operand = [&](uint32_t k) { return base + k < count ? valueOf(inst[base + k]) : kNotConstant; };
        switch (op) {
        case spv::OpConstantTrue: return constant(1);
        case spv::OpConstantFalse: return constant(0);
        case spv::OpConstant: return count >= 4 && isInt32Type(inst[1]) ? constant(inst[3]) : kNotConstant;
        case spv::OpSelect: {
            const Value condition = operand(0);
            if (condition.state != kConstant) return kNotConstant;
            return condition.value != 0 ? operand(1) : operand(2);
        }
        default: break;
        }
        // Unary operations come first: they have no second operand, and the check on bv below
        // would call them unknown.
        const Value av = operand(0);
        const uint32_t a = av.value;
        switch (op) {
        case spv::OpBitcast: return av.state == kConstant ? av : kNotConstant;
        case spv::OpLogicalNot: return av.state == kConstant ? truth(a == 0) : kNotConstant;
        case spv::OpNot: return av.state == kConstant ? constant(~a) : kNotConstant;
        default: break;
        }
        const Value bv = operand(1);
        // Both operands must be known, even where one would decide the result, as true does in
        // OpLogicalOr.
        if (av.state != kConstant || bv.state != kConstant) return kNotConstant;
        const uint32_t b = bv.value;
        const int32_t sa = int32_t(a);
        const int32_t sb = int32_t(b);
        switch (op) {
        // Unsigned arithmetic wraps modulo 2^32, which gives the right bits for signed operands
        // too: 0xFFFFFFFF + 1 is 0, just as -1 + 1 is.
        case spv::OpIAdd: return constant(a + b);
        case spv::OpISub: return constant(a - b);
        case spv::OpIMul: return constant(a * b);
        // No constant where the division would trap: the GPU evaluates it.
        case spv::OpUDiv: return b == 0 ? kNotConstant : constant(a / b);
        case spv::OpSDiv:
            // INT32_MIN / -1 would be 2147483648, one more than int32_t can hold.
            if (b == 0 || (sa == INT32_MIN && sb == -1)) return kNotConstant;
            return constant(uint32_t(sa / sb));
        case spv::OpLogicalEqual: return truth((a != 0) == (b != 0));
        case spv::OpLogicalNotEqual: return truth((a != 0) != (b != 0));
        case spv::OpLogicalOr: return truth(a != 0 || b != 0);
        case spv::OpLogicalAnd: return truth(a != 0 && b != 0);
        case spv::OpIEqual: return truth(a == b);
        case spv::OpINotEqual: return truth(a != b);
        case spv::OpUGreaterThan: return truth(a > b);
        case spv::OpUGreaterThanEqual: return truth(a >= b);
        case spv::OpULessThan: return truth(a < b);
        case spv::OpULessThanEqual: return truth(a <= b);
        case spv::OpSGreaterThan: return truth(sa > sb);
        case spv::OpSGreaterThanEqual: return truth(sa >= sb);
        case spv::OpSLessThan: return truth(sa < sb);
        case spv::OpSLessThanEqual: return truth(sa <= sb);
        // The amount is taken modulo 32 because C++ leaves shifts of 32 or more undefined here; 33
        // shifts by 1.
        case spv::OpShiftRightLogical: return constant(a >> (b % 32));
        case spv::OpShiftRightArithmetic: return constant(uint32_t(sa >> (b % 32)));
        case spv::OpShiftLeftLogical: return constant(a << (b % 32));
        case spv::OpBitwiseOr: return constant(a | b);
        case spv::OpBitwiseXor: return constant(a ^ b);
        case spv::OpBitwiseAnd: return constant(a & b);
        // A specialization constant that patch did not touch ends here or at the operand check
        // above, so its default value is not folded in.
        default: return kNotConstant;
        }
    }

    // Follows the module's evaluation order, which must place a value ahead of its users, phis
    // aside. Branches are folded on the way, so instructions in a block that one of them removed
    // are skipped when reached.
    bool fold() {
        for (uint32_t i : module_.order()) {
            if (!live(i)) continue;
            const uint32_t w = wordOf(i);
            const uint32_t op = opcodeAt(i);
            const uint32_t rw = resultWord(op);
            if (rw == 0) {
                if (op == spv::OpBranchConditional && countAt(i) >= 4) {
                    const Value condition = valueOf(words_[w + 1]);
                    if (condition.state == kConstant) foldBranch(i, condition.value);
                } else if (op == spv::OpSwitch && countAt(i) >= 3) {
                    const Value selector = valueOf(words_[w + 1]);
                    if (selector.state == kConstant) foldSwitch(i, selector.value);
                }
                continue;
            }
            const uint32_t r = words_[w + rw];
            if (op == spv::OpPhi) {
                // Pruning comes first so that a phi left with a single live parent can take on
                // that parent's value.
                if (!prunePhi(i)) return false;
                work_.values[r] = evaluatePhi(i);
                continue;
            }
            const uint32_t* inst = words_.data() + w;
            const uint32_t count = countAt(i);
            uint32_t unsolved = kNone;
            bool variable = false;
            // The first operand that varies settles the result and ends the checks. One still
            // unevaluated before that means its instruction was not visited in time, and folding
            // fails.
            forEachOperand(inst, count, [&](uint32_t k) {
                if (variable || unsolved != kNone) return;
                const uint32_t state = valueOf(inst[k]).state;
                if (state == kVariable)
                    variable = true;
                else if (state == kUnevaluated)
                    unsolved = inst[k];
            });
            if (unsolved != kNone) {
                platform::log_error("Error in resolution of the operations. Operand %u was not solved.", unsolved);
                return false;
            }
            if (variable) {
                work_.values[r] = kNotConstant;
                continue;
            }
            if (op == spv::OpSpecConstantOp) {
                work_.values[r] = count >= 5 ? evaluate(inst[3], inst, count, 4) : kNotConstant;
                if (work_.values[r].state == kConstant) foldSpecConstantOp(i);
            } else {
                // An ordinary instruction with a known result stays in the code. Its value is
                // recorded for the branches and expressions that use it, and it goes if its last
                // use is released.
                work_.values[r] = evaluate(op, inst, count, 3);
            }
        }
        return true;
    }

    Value evaluatePhi(uint32_t i) const {
        // A value carried round a loop is not known before the loop runs.
        if (module_.isLoopPhi(i)) return kNotConstant;
        const uint32_t w = wordOf(i);
        const uint32_t count = countAt(i);
        for (uint32_t k = 3; k < count; k += 2)
            if (valueOf(words_[w + k]).state == kVariable) return kNotConstant;
        // Five words mean one (value, parent) pair, the only case taken as constant. Two parents
        // with equal constants still make the phi variable.
        return count == 5 ? valueOf(words_[w + 3]) : kNotConstant;
    }

    // An OpSpecConstantOp with a known value becomes the plain constant it evaluates
    // to, so the driver never sees the expression and its operands can go.
    void foldSpecConstantOp(uint32_t i) {
        const uint32_t w = wordOf(i);
        const uint32_t count = countAt(i);
        const uint32_t r = words_[w + 2];
        const uint32_t value = work_.values[r].value;
        uint32_t newCount = 0;
        // A boolean constant needs three words, its value being in the opcode; an integer needs a
        // fourth. For other types the expression stays and its recorded value is withdrawn.
        if (isBoolType(words_[w + 1])) {
            newCount = 3;
        } else if (isInt32Type(words_[w + 1])) {
            newCount = 4;
        } else {
            work_.values[r] = kNotConstant;
            return;
        }
        // The operand ids are saved now because the rewrite below wipes them, and their uses can
        // be released once the expression is gone.
        work_.operands.clear();
        forEachOperand(words_.data() + w, count, [&](uint32_t k) { work_.operands.push_back(words_[w + k]); });
        if (newCount == 3) {
            words_[w] = instructionWord(3, value != 0 ? spv::OpConstantTrue : spv::OpConstantFalse);
        } else {
            words_[w] = instructionWord(4, spv::OpConstant);
            words_[w + 3] = value;
        }
        // An OpIAdd of two ids shrinks from 6 words to 4, and words 4 and 5 are marked as removed.
        std::fill(words_.begin() + w + newCount, words_.begin() + w + count, kRemoved);
        work_.valueStack.assign(work_.operands.begin(), work_.operands.end());
        releaseValues(work_.valueStack);
    }

    void foldBranch(uint32_t i, uint32_t condition) {
        const uint32_t w = wordOf(i);
        const uint32_t count = countAt(i);
        const uint32_t conditionId = words_[w + 1];
        const uint32_t taken = condition != 0 ? words_[w + 2] : words_[w + 3];
        const uint32_t other = condition != 0 ? words_[w + 3] : words_[w + 2];
        releaseLabel(other, i);
        uint32_t s = w;
        // OpSelectionMerge must stand directly before a conditional branch or a switch, so it
        // cannot precede OpBranch. The new branch takes its slot: a merge at words 100 to 102 with
        // its branch at 103 to 106 becomes OpBranch at 100 and 101, and the rest is marked.
        // Instruction i - 1 is then the terminator and i reads as removed. An OpLoopMerge does not
        // match and stays.
        if (i > 0 && live(i - 1) && opcodeAt(i - 1) == spv::OpSelectionMerge && countAt(i - 1) == 3 &&
            wordOf(i - 1) + 3 == w) {
            releaseLabel(words_[w - 2], i - 1);
            s = w - 3;
        }
        words_[s] = instructionWord(2, spv::OpBranch);
        words_[s + 1] = taken;
        std::fill(words_.begin() + s + 2, words_.begin() + w + count, kRemoved);
        work_.valueStack.assign(1, conditionId);
        releaseValues(work_.valueStack);
    }

    void foldSwitch(uint32_t i, uint32_t selector) {
        const uint32_t w = wordOf(i);
        const uint32_t count = countAt(i);
        const uint32_t selectorId = words_[w + 1];
        uint32_t chosen = kNone;
        uint32_t chosenPair = kNone;
        // Pairs of literal and label start at word 3 and take two words each, since a selector
        // with a known value is 32 bits wide. With pairs (2, A) and (9, B), selector 9 gives
        // chosenPair 5 and the label in word 6.
        for (uint32_t k = 3; k + 1 < count; k += 2) {
            if (words_[w + k] == selector) chosenPair = k;
        }
        for (uint32_t k = 3; k + 1 < count; k += 2)
            if (k != chosenPair) releaseLabel(words_[w + k + 1], i);
        if (chosenPair == kNone) {
            chosen = words_[w + 2];
        } else {
            chosen = words_[w + chosenPair + 1];
            releaseLabel(words_[w + 2], i);
        }
        // Keeping a switch with nothing but a default leaves a preceding OpSelectionMerge valid,
        // so unlike foldBranch this has no merge to undo.
        words_[w] = instructionWord(3, spv::OpSwitch);
        words_[w + 1] = module_.defaultSwitchConstant();
        words_[w + 2] = chosen;
        std::fill(words_.begin() + w + 3, words_.begin() + w + count, kRemoved);
        const uint32_t replacement = instructionOf(module_.defaultSwitchConstant());
        // Counted before the old selector is released, so that the constant survives even when
        // both are the same id.
        if (replacement != kNone) work_.uses[replacement]++;
        work_.valueStack.assign(1, selectorId);
        releaseValues(work_.valueStack);
    }

    // Values that must stay whether or not anything uses their result: a call can
    // discard or write memory, and functions, parameters, labels and types hold the
    // module's structure together.
    static bool releasable(uint32_t op) {
        switch (op) {
        case spv::OpFunction:
        case spv::OpFunctionParameter:
        case spv::OpFunctionCall:
        case spv::OpLabel: return false;
        default: return !(op >= spv::OpTypeVoid && op <= spv::OpTypeForwardPointer);
        }
    }

    // Each entry on the stack stands for one use given up, so an instruction that names a value
    // twice pushes it twice. A value whose count reaches zero pushes its own operands, and the
    // stack is empty on return.
    void releaseValues(std::vector<uint32_t>& stack) {
        while (!stack.empty()) {
            const uint32_t id = stack.back();
            stack.pop_back();
            const uint32_t j = instructionOf(id);
            // Skipping a count of zero also keeps the unsigned counter from wrapping.
            if (j == kNone || !live(j) || work_.uses[j] == 0) continue;
            if (--work_.uses[j] != 0 || !releasable(opcodeAt(j))) continue;
            const uint32_t w = wordOf(j);
            forEachOperand(words_.data() + w, countAt(j), [&](uint32_t k) { stack.push_back(words_[w + k]); });
            remove(j);
        }
    }

    // Drops the reference to label made by the instruction at index namedBy, then follows the
    // labels of each block this removes. It clears valueStack, so callers must not leave pending
    // values there.
    void releaseLabel(uint32_t label, uint32_t namedBy) {
        std::vector<uint32_t>& labels = work_.labelStack;
        labels.clear();
        work_.valueStack.clear();
        labels.push_back(label);
        labels.push_back(namedBy);
        while (!labels.empty()) {
            const uint32_t by = labels.back();
            labels.pop_back();
            const uint32_t id = labels.back();
            labels.pop_back();
            const uint32_t li = instructionOf(id);
            if (li == kNone) continue;
            // A back edge never counted as a reference (see SpirvModule::backReferences).
            if (by > li) continue;
            if (work_.references[li] == 0) continue;
            if (--work_.references[li] == 0) removeBlock(li);
        }
        // Values wait until the blocks are gone: one defined in a removed block is no longer live
        // and is skipped, which leaves those defined outside to be released.
        releaseValues(work_.valueStack);
    }

    // Takes the index of the block's OpLabel. Labels and operands go onto the two stacks for
    // releaseLabel to work through, with j recorded so that back edges can be recognised.
    void removeBlock(uint32_t label) {
        const uint32_t n = uint32_t(module_.instructions().size());
        for (uint32_t j = label; j < n; j++) {
            if (!live(j)) continue;
            const uint32_t op = opcodeAt(j);
            // A block ends at its terminator; the guard keeps a block that has lost
            // its terminator from swallowing the next one.
            if (j != label && (op == spv::OpLabel || op == spv::OpFunctionEnd)) break;
            const uint32_t w = wordOf(j);
            const uint32_t* inst = words_.data() + w;
            const uint32_t count = countAt(j);
            forEachLabel(inst, count, [&](uint32_t k) {
                work_.labelStack.push_back(inst[k]);
                work_.labelStack.push_back(j);
            });
            forEachOperand(inst, count, [&](uint32_t k) { work_.valueStack.push_back(inst[k]); });
            remove(j);
            if (isBlockTerminator(op)) break;
        }
    }

    // Both arguments are label ids. The answer comes from the current words of the parent's first
    // live terminator, so folded branches count as rewritten; a removed parent or one ending in a
    // return gives false.
    bool branchesTo(uint32_t parent, uint32_t target) const {
        const uint32_t pi = instructionOf(parent);
        if (pi == kNone || !live(pi)) return false;
        const uint32_t n = uint32_t(module_.instructions().size());
        for (uint32_t j = pi + 1; j < n; j++) {
            if (!live(j)) continue;
            const uint32_t op = opcodeAt(j);
            if (!isBlockTerminator(op)) continue;
            if (op != spv::OpBranch && op != spv::OpBranchConditional && op != spv::OpSwitch) return false;
            const uint32_t* inst = words_.data() + wordOf(j);
            bool found = false;
            forEachLabel(inst, countAt(j), [&](uint32_t k) { found = found || inst[k] == target; });
            return found;
        }
        return false;
    }

    bool prunePhi(uint32_t phi) {
        uint32_t label = kNone;
        // Searches back to the label of the block that holds the phi. Stopping before index 0
        // keeps the unsigned index from wrapping.
        for (uint32_t j = phi; j >= 1; j--) {
            if (live(j) && opcodeAt(j) == spv::OpLabel) {
                label = j;
                break;
            }
        }
        if (label == kNone || words_[wordOf(label) + 1] == kRemoved) {
            platform::log_error("Unable to find a label before OpPhi.");
            return false;
        }
        const uint32_t block = words_[wordOf(label) + 1];
        const uint32_t w = wordOf(phi);
        const uint32_t count = countAt(phi);
        work_.phiStack.clear();
        // Surviving pairs slide down over dropped ones. In a phi of 7 words whose first parent no
        // longer branches here, the second pair moves to words 3 and 4, the length becomes 5, and
        // words 5 and 6 are marked.
        uint32_t out = w + 3;
        for (uint32_t k = 3; k + 1 < count; k += 2) {
            const uint32_t value = words_[w + k];
            const uint32_t parent = words_[w + k + 1];
            if (branchesTo(parent, block)) {
                words_[out] = value;
                words_[out + 1] = parent;
                out += 2;
            } else {
                work_.phiStack.push_back(value);
            }
        }
        words_[w] = instructionWord(out - w, spv::OpPhi);
        std::fill(words_.begin() + out, words_.begin() + w + count, kRemoved);
        releaseValues(work_.phiStack);
        return true;
    }

    // A decoration whose target was removed would name an id that no longer exists. Targets
    // without a defining instruction are left alone.
    void cleanDecorations() {
        for (uint32_t d : module_.decorations()) {
            const uint32_t w = wordOf(d);
            if (words_[w] == kRemoved || wordCountOf(words_[w]) < 2) continue;
            const uint32_t target = instructionOf(words_[w + 1]);
            if (target != kNone && !live(target)) remove(d);
        }
    }

    const SpirvModule& module_;
    Work& work_;
    std::vector<uint32_t>& words_;
    // When false, constants are patched and phis pruned, but nothing is folded and names stay in
    // the output.
    bool optimize_;
};

} // namespace

// On failure the output is left empty, so no partial module gets out. A null constants pointer is
// accepted when count is 0.
bool specializeSpirv(const SpirvModule& module, const SpecConstant* constants, uint32_t count,
                     std::vector<uint8_t>& output, bool optimize) {
    output.clear();
    if (!module.valid()) {
        platform::log_error("Optimization error. The module was not parsed successfully.");
        return false;
    }
    if (count > 0 && constants == nullptr) {
        platform::log_error("Optimization error. No constants were given.");
        return false;
    }
    Specializer specializer(module, t_work, optimize);
    if (!specializer.run(constants, count)) {
        output.clear();
        return false;
    }
    specializer.compact(output);
    return true;
}

} // namespace Prismo
