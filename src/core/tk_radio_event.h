#pragma once
// The handler behind a radio's OnReceive and OnDisconnect: a callable taking the other
// radio, like std::function<void(TkRadio*)>, in two words. Every radio carries two, and a
// broadcast to tens of thousands of listeners reads each listener's: a smaller radio is a
// quicker broadcast. A handler that captures at most one pointer and is trivially copyable
// (most do: this, or one counter) is kept in place; any other is kept on the heap.
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

class TkRadio;

class TkRadioEvent {
public:
    TkRadioEvent() noexcept = default;
    ~TkRadioEvent() { reset(); }
    TkRadioEvent(const TkRadioEvent&) = delete;
    TkRadioEvent& operator=(const TkRadioEvent&) = delete;

    // Takes a handler; an empty std::function or a null function pointer leaves none.
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, TkRadioEvent> &&
                 std::is_invocable_v<std::decay_t<F>&, TkRadio*>)
    TkRadioEvent& operator=(F&& aHandler)
    {
        using H = std::decay_t<F>;
        if constexpr (std::is_pointer_v<H> || std::is_same_v<H, std::function<void(TkRadio*)>>) {
            if (!aHandler) {
                reset();
                return *this;
            }
        }
        if constexpr (kInPlace<H>) {
            reset();
            ::new (static_cast<void*>(fStore.local)) H(std::forward<F>(aHandler));
        } else {
            void* const heap = new H(std::forward<F>(aHandler)); // may throw: nothing changed
            reset();
            fStore.heap = heap;
        }
        fOps = &kOps<H>;
        return *this;
    }
    TkRadioEvent& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    explicit operator bool() const noexcept { return fOps != nullptr; }
    // Calls the handler; there must be one.
    void operator()(TkRadio* aRadio) const { fOps->invoke(fStore, aRadio); }

private:
    union Store {
        void* heap;
        alignas(void*) unsigned char local[sizeof(void*)];
    };
    struct Ops {
        void (*invoke)(Store&, TkRadio*);
        void (*destroy)(Store&) noexcept; // nullptr: nothing to free
    };

    template <typename H>
    static constexpr bool kInPlace = sizeof(H) <= sizeof(Store) && alignof(H) <= alignof(Store) &&
                                     std::is_trivially_copyable_v<H> &&
                                     std::is_trivially_destructible_v<H>;

    template <typename H> static H& handler(Store& aStore) noexcept
    {
        if constexpr (kInPlace<H>)
            return *std::launder(reinterpret_cast<H*>(aStore.local));
        else
            return *static_cast<H*>(aStore.heap);
    }
    template <typename H> static void invoke(Store& aStore, TkRadio* aRadio)
    {
        std::invoke(handler<H>(aStore), aRadio);
    }
    template <typename H> static void destroy(Store& aStore) noexcept
    {
        delete static_cast<H*>(aStore.heap);
    }
    template <typename H>
    static constexpr Ops kOps{&invoke<H>, kInPlace<H> ? nullptr : &destroy<H>};

    void reset() noexcept
    {
        const Ops* ops = fOps;
        fOps = nullptr;
        if (ops && ops->destroy)
            ops->destroy(fStore);
    }

    const Ops* fOps = nullptr;
    mutable Store fStore{};
};
