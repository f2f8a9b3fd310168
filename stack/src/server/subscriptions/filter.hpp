// Event filters (select and where clauses), data-change filters and the monitored-item queue.
#pragma once

#include <ua/types.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace ua::subscriptions {

// ---- content filters --------------------------------------------------------------------------

// What a filter needs from the thing it is evaluated on (an event, or a node).
class OperandResolver {
public:
    virtual ~OperandResolver() = default;
    // The value a SimpleAttributeOperand selects; an empty variant when there is none.
    virtual UA_StatusCode resolve(const UA_SimpleAttributeOperand &operand, UA_Variant &out) = 0;
    // OfType: whether the event (or node) is of that type or one of its subtypes.
    virtual bool isOfType(const UA_NodeId &typeId) = 0;
};

// What validation needs from the address space.
class FilterChecker {
public:
    virtual ~FilterChecker() = default;
    // Good, or BadTypeDefinitionInvalid / BadNodeIdUnknown / BadBrowseNameInvalid for a select or
    // where operand whose type or path the server does not know.
    virtual UA_StatusCode checkOperand(const UA_SimpleAttributeOperand &operand) = 0;
    // Whether the id names a data type (Cast) and an object or event type (OfType).
    virtual bool isDataType(const UA_NodeId &id) = 0;
    virtual bool isEventType(const UA_NodeId &id) = 0;
};

enum class Tri { False, True, Null };

// Checks a where clause; fills the result (element results only when some element is bad).
// Returns Good or BadContentFilterInvalid-like statuses: BadEventFilterInvalid when an element is bad.
UA_StatusCode validateContentFilter(const UA_ContentFilter &filter, FilterChecker *checker,
                                    UA_ContentFilterResult &result);

// Checks an event filter and builds the EventFilterResult a client gets. The status is Good or
// BadEventFilterInvalid (no select clause, every select clause bad, or a bad where element).
UA_StatusCode validateEventFilter(const UA_EventFilter &filter, FilterChecker *checker, UA_EventFilterResult &result);

// Evaluates element 0 of a (validated) where clause; an empty filter holds.
Tri evaluateContentFilter(const UA_ContentFilter &filter, OperandResolver &resolver);
inline bool whereHolds(const UA_ContentFilter &filter, OperandResolver &resolver) {
    return filter.elementsSize == 0 || evaluateContentFilter(filter, resolver) == Tri::True;
}

// The Like operator's pattern match: % any run, _ any character, [set], [^set], [a-z], \ escapes.
bool likeMatch(const UA_String &text, const UA_String &pattern);

// ---- data-change filters ----------------------------------------------------------------------

struct EuRange {
    double low;
    double high;
};

// Checks a data-change filter for a variable with the given value; percent deadbands need the
// variable's EURange. Returns Good, BadDeadbandFilterInvalid or BadFilterNotAllowed.
UA_StatusCode validateDataChangeFilter(const UA_DataChangeFilter &filter, const UA_Variant &value,
                                       const std::optional<EuRange> &range);

// Whether a new sample is reported against the last reported one (none: always).
bool dataChanged(const UA_DataChangeFilter &filter, const std::optional<EuRange> &range, const UA_DataValue *last,
                 const UA_DataValue &now);

// ---- monitored-item queue ---------------------------------------------------------------------

// The overflow bit of a DataValue status (info type DataValue).
constexpr UA_StatusCode kOverflowBits = 0x00000480;

// A bounded queue of notifications. When a new entry finds the queue full, the oldest entry gives
// way (discardOldest) or the newest is replaced; push reports the index of the entry that then
// carries the overflow indication (none for a queue of one).
template <typename T>
class NotificationQueue {
public:
    explicit NotificationQueue(size_t capacity = 1, bool discardOldest = true)
        : capacity_(capacity ? capacity : 1), discardOldest_(discardOldest) {}

    void configure(size_t capacity, bool discardOldest) {
        capacity_ = capacity ? capacity : 1;
        discardOldest_ = discardOldest;
        while (items_.size() > capacity_) items_.pop_front();
    }
    size_t capacity() const { return capacity_; }
    bool discardOldest() const { return discardOldest_; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    // Returns the position of the entry to flag as overflowed, if one must be flagged.
    std::optional<size_t> push(T item) {
        if (items_.size() < capacity_) {
            items_.push_back(std::move(item));
            return std::nullopt;
        }
        if (discardOldest_) {
            items_.pop_front();
            items_.push_back(std::move(item));
            return capacity_ > 1 ? std::optional<size_t>(0) : std::nullopt;
        }
        items_.back() = std::move(item);
        return capacity_ > 1 ? std::optional<size_t>(items_.size() - 1) : std::nullopt;
    }
    T &operator[](size_t i) { return items_[i]; }
    T &front() { return items_.front(); }
    T popFront() {
        T t = std::move(items_.front());
        items_.pop_front();
        return t;
    }
    void clear() { items_.clear(); }

private:
    size_t capacity_;
    bool discardOldest_;
    std::deque<T> items_;
};

} // namespace ua::subscriptions
