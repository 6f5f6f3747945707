// Plans of method encodings and their memo.
#include "msgsend_plan.h"

#include <cstring>
#include <unordered_map>

#include "ostrel/QFMethod.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/typewalk.h"

namespace ostrel::msgsend {

int activeSends = 0;

std::unique_ptr<Plan> buildPlan(const char *types) {
    auto plan = std::make_unique<Plan>();
    plan->text = types;
    const char *text = plan->text.c_str();
    QFMethodDesc record = {nullptr, text, nullptr};
    plan->n = QFMethod_GetNumberOfArguments(&record);
    plan->frameSize = QFMethod_GetSizeOfArguments(&record);
    const char *returnType = QFTypeSpec_SkipTypeQualifiers(text);
    plan->returnOffset = static_cast<int>(returnType - text);
    plan->returnQualifiers = QFTypeSpec_GetTypeQualifiers(returnType);
    // a structure, union or array result comes in the struct-return buffer
    plan->returnAggregate = ort::passesByAddress(returnType);
    plan->returnFloating = *returnType == 'd' || *returnType == 'f';
    if (plan->returnAggregate) plan->returnSize = static_cast<int>(ort::typeInfo(returnType).size);
    if (plan->n < 0 || plan->n > kMaxArguments || plan->frameSize < 0 || plan->frameSize > kMaxFrameSize) return plan;
    // walk a frame whose block is a real buffer of the encoding's size, and note offsets
    std::vector<char> block(static_cast<size_t>(plan->frameSize) + 16);
    QFMethodArgFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.arg_block = block.data();
    auto *frameStart = reinterpret_cast<char *>(&frame);
    const char *cursor = nullptr;
    size_t aggregateBytes = 0;  // as the bound counts them: the values' sizes
    for (int i = 0; i < plan->n; i++) {
        auto *address = static_cast<char *>(i == 0 ? QFMethod_GetFirstArgument(&record, &frame, &cursor)
                                                   : QFMethod_GetNextArgument(&frame, &cursor));
        ArgPlan a{};
        a.cursorOffset = cursor ? static_cast<int>(cursor - text) : static_cast<int>(plan->text.size());
        const ort::TypeInfo info = ort::typeInfo(text + a.cursorOffset);
        a.type = *info.type;
        a.qualifiers = QFTypeSpec_GetTypeQualifiers(text + a.cursorOffset);
        a.aggregate = ort::passesByAddress(info);
        a.byBuffer = a.aggregate && a.type != '[';  // libffi takes an array as its address
        if (a.aggregate) {
            a.aggregateSize = static_cast<int>(info.size);
            aggregateBytes += static_cast<size_t>(a.aggregateSize);
            if (plan->tooLargeAt >= 0) {
                // never reached: the send fails at the first one too large
            } else if (aggregateBytes > kMaxFrameSize) {
                plan->tooLargeAt = i;
            } else {
                a.bufferOffset = plan->bufferBytes;
                plan->bufferBytes += (a.aggregateSize + 8 + 15) / 16 * 16;
            }
        }
        size_t slot = static_cast<size_t>(ort::argumentSlot(info));
        // compare as integers: the address may lie anywhere the offset says
        auto p = reinterpret_cast<uintptr_t>(address);
        auto b = reinterpret_cast<uintptr_t>(block.data());
        auto f = reinterpret_cast<uintptr_t>(frameStart);
        if (address && p >= b && p + slot <= b + block.size()) {
            a.inFrame = true;
            a.offset = static_cast<long>(p - b);
        } else if (address && p >= f && p + slot <= f + sizeof frame) {
            a.inFrame = a.frameRelative = true;
            a.offset = static_cast<long>(p - f);
        }
        plan->args.push_back(a);
    }
    plan->signature = ort::signatureFor(text);
    plan->direct = directCallFor(plan->signature);
    plan->selfAndSelector = plan->n >= 2;
    for (int i = 0; i < 2 && i < plan->n; i++) {
        const ArgPlan &a = plan->args[static_cast<size_t>(i)];
        if (!a.inFrame || a.frameRelative || a.type != (i == 0 ? '@' : ':')) plan->selfAndSelector = false;
    }
    plan->plainValues = plan->selfAndSelector;
    for (int i = 2; plan->plainValues && i < plan->n; i++) {
        const ArgPlan &a = plan->args[static_cast<size_t>(i)];
        if (!a.inFrame || a.frameRelative || a.aggregate) plan->plainValues = false;
    }
    DirectCall &d = plan->direct;
    d.fromBlock = d.usable && plan->frameSize + 16 <= kSmallBlock;
    for (int i = 0; d.fromBlock && i < plan->n; i++) {
        const ArgPlan &a = plan->args[static_cast<size_t>(i)];
        if (!a.inFrame || a.frameRelative || a.aggregate || a.offset != 8L * i) d.fromBlock = false;
    }
    plan->registerWords = plan->plainValues && d.fromBlock && !plan->returnAggregate && !plan->returnFloating &&
                          static_cast<int>(plan->signature->argCount()) == plan->n;
    bool inBlockWords = d.mixedUsable && plan->frameSize + 16 <= kMixedBlock;
    for (int i = 0; inBlockWords && i < plan->n; i++) {
        const ArgPlan &a = plan->args[static_cast<size_t>(i)];
        if (!a.inFrame || a.frameRelative || a.aggregate || a.offset != 8L * i) inBlockWords = false;
    }
    plan->mixedWords = !plan->registerWords && plan->plainValues && inBlockWords && !plan->returnAggregate &&
                       static_cast<int>(plan->signature->argCount()) == plan->n;
    return plan;
}

namespace {

// Whether a plan was made from this very text (compared up to its NUL, never past it).
bool sameText(const std::string &planned, const char *text) {
    const char *p = planned.c_str();
    while (*p && *p == *text) {
        ++p;
        ++text;
    }
    return *p == *text;
}

// Plans by encoding pointer, checked against the text (a caller's buffer may change), with a
// small direct-mapped table in front of the map: the road of sends whose method was not
// remembered (signatures reported by a receiver, proxies, super sends, function calls). A
// plan is freed only while no other send is under way: until then a replaced one is kept aside.
class PlanCache {
public:
    const Plan &find(const char *types) {
        Recent &recent = recent_[recentSlot(types)];
        if (recent.types == types && sameText(recent.plan->text, types)) return *recent.plan;
        auto it = plans_.find(types);
        if (it == plans_.end() || !sameText(it->second->text, types)) {
            if (activeSends <= 1) {
                retired_.clear();
                if (plans_.size() > 4096) plans_.clear();  // texts from transient buffers
                forgetRecent();
            }
            auto &slot = plans_[types];
            if (slot) retired_.push_back(std::move(slot));
            slot = buildPlan(types);
            it = plans_.find(types);
        }
        recent = Recent{types, it->second.get()};
        return *recent.plan;
    }

private:
    struct Recent {
        const char *types = nullptr;
        const Plan *plan = nullptr;
    };
    static constexpr unsigned kRecentBits = 8;

    static size_t recentSlot(const char *types) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(types) * 0x9E3779B97F4A7C15ull) >> (64 - kRecentBits));
    }
    void forgetRecent() {
        for (Recent &r : recent_) r = Recent{};
    }

    std::unordered_map<const char *, std::unique_ptr<Plan>> plans_;
    std::vector<std::unique_ptr<Plan>> retired_;
    Recent recent_[size_t(1) << kRecentBits];
};

}  // namespace

const Plan &planFor(const char *types) {
    static auto *cache = new PlanCache;
    return cache->find(types);
}

}  // namespace ostrel::msgsend
