#pragma once
// The scratch of a session: the buffers the enumeration, the tries and the state expansion reuse
// from call to call instead of allocating per state. Each kind is leased per nesting depth: a
// lease takes the next level of its pool and gives it back when it ends, so a call made while
// another holds a level (a later event's enumeration inside a completion, an expansion inside a
// try) works on a level of its own.
#include "exec/detail/provides_cache.h"
#include "exec/interpreter.h"
#include "exec/run.h"
#include "model/eval.h"
#include "model/iface_lts.h"
#include "model/state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::exec::detail {

// Levels of one kind of scratch, handed out in nesting order.
template <class T> class LeasePool {
  public:
    class [[nodiscard]] Lease {
      public:
        explicit Lease(LeasePool& pool) : pool_(pool) {
            if (pool_.depth_ == pool_.levels_.size())
                pool_.levels_.push_back(std::make_unique<T>());
            item_ = pool_.levels_[pool_.depth_++].get();
        }
        ~Lease() { --pool_.depth_; }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        T& operator*() const { return *item_; }
        T* operator->() const { return item_; }

      private:
        LeasePool& pool_;
        T* item_;
    };

    Lease lease() { return Lease(*this); }
    // The number of levels leased now.
    std::size_t depth() const { return depth_; }

  private:
    std::vector<std::unique_ptr<T>> levels_;
    std::size_t depth_ = 0;
};

// The buffers of one enumeration.
struct EnumerationScratch {
    ExecWorkspace ws;
    model::StateTable local_keys;
    std::vector<std::uint64_t> local_ids;
    std::vector<std::uint32_t> key;
    std::vector<std::uint32_t> capture;
    std::vector<Binding> locals;
    std::vector<ExecRun> current, next;
    std::vector<Choice> choices, alternatives, replies;
    std::vector<ExecRun> forks;
};

// The tail of one provides outcome's chain and whether it ends in a verdict.
struct LeafCompletion {
    std::vector<lts::LabelId> labels;
    bool terminal = false;
};

// The buffers of one try, one completion or one state expansion: each uses the fields it
// needs.
struct TryScratch {
    std::vector<std::uint32_t> before, after, pre_states, arms;
    std::vector<lts::LabelId> chain, tail, closing, all;
    std::vector<TextId> outs, collected;
    std::vector<std::uint32_t> sent_on; // positions in the program's declared ports
    std::vector<Binding> scope;
    std::vector<const model::IfaceTransition*> allowed;
    std::vector<std::pair<TextId, TextId>> enabled;
    Outcomes outcomes;
    LeafCompletion leaf;
    // The tags a recorded provides try reaches, apart from those of its expansion.
    ReachedTags tags;
};

// The de-duplication table kept across the enumerations of one state expansion.
struct CrossStepTable {
    model::StateTable keys;
    std::vector<std::uint64_t> ids;
    void clear() {
        keys.clear();
        ids.clear();
    }
};

struct SessionScratch {
    LeasePool<EnumerationScratch> enumerations;
    LeasePool<TryScratch> tries;
    LeasePool<model::LocalScopes> scopes;
    // The cross-step table of the state expansion under way (each expansion, nested ones too,
    // has its own level), else the session's own, kept across every enumeration of the session.
    LeasePool<CrossStepTable> expansion_tables;
    CrossStepTable session_table;
    CrossStepTable* cross_step = &session_table;
    // The outcomes of provides tries kept for the session's later states.
    ProvidesCache provides_cache;
};

// Gives a state expansion an empty cross-step table of its own for its lifetime.
class ExpansionTable {
  public:
    explicit ExpansionTable(SessionScratch& s)
        : s_(s), lease_(s.expansion_tables.lease()), outer_(s.cross_step) {
        lease_->clear();
        s_.cross_step = &*lease_;
    }
    ~ExpansionTable() { s_.cross_step = outer_; }
    ExpansionTable(const ExpansionTable&) = delete;
    ExpansionTable& operator=(const ExpansionTable&) = delete;

  private:
    SessionScratch& s_;
    LeasePool<CrossStepTable>::Lease lease_;
    CrossStepTable* outer_;
};

} // namespace corvane::exec::detail
