// Reference-counted interfaces with GUID identities.
//
// An interface is a pure struct deriving from IInterface that declares its
// identifier with VORN_INTERFACE_ID. A class implements a list of interfaces by
// deriving from Implements<I1, I2, ...>; that one template supplies
// QueryInterface, AddRef and Release for all of them. IPtr<T> owns one
// reference. Supports<I>(p) gives nil when the object lacks the interface;
// As<I>(p) raises EIntfCastError instead (nil casts to nil).
//
// Objects start with a reference count of zero and are deleted by the Release
// that brings the count back to zero; only MakeObject creates them.
//
// Implemented here (host/core/InterfaceCore.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "host/core/RuntimeApi.h"

#if defined(_WIN32) && !defined(_WIN64)
#define VORN_STDCALL __stdcall
#else
#define VORN_STDCALL
#endif

namespace vorn {

struct TGUID {
    uint32_t D1;
    uint16_t D2;
    uint16_t D3;
    uint8_t D4[8];

    constexpr bool operator==(const TGUID& other) const {
        if (D1 != other.D1 || D2 != other.D2 || D3 != other.D3) return false;
        for (int i = 0; i < 8; ++i)
            if (D4[i] != other.D4[i]) return false;
        return true;
    }
};

namespace guid_detail {
constexpr uint32_t HexDigit(char c) {
    return (c >= '0' && c <= '9')   ? uint32_t(c - '0')
           : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                    : throw "not a hex digit in GUID";
}
constexpr uint32_t Hex(const char* s, int pos, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | HexDigit(s[pos + i]);
    return v;
}
}  // namespace guid_detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time.
template <std::size_t N>
constexpr TGUID MakeGUID(const char (&s)[N]) {
    static_assert(N == 39, "a GUID is written as {8-4-4-4-12}");
    using guid_detail::Hex;
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
        throw "malformed GUID";
    return TGUID{Hex(s, 1, 8),
                 uint16_t(Hex(s, 10, 4)),
                 uint16_t(Hex(s, 15, 4)),
                 {uint8_t(Hex(s, 20, 2)), uint8_t(Hex(s, 22, 2)), uint8_t(Hex(s, 25, 2)),
                  uint8_t(Hex(s, 27, 2)), uint8_t(Hex(s, 29, 2)), uint8_t(Hex(s, 31, 2)),
                  uint8_t(Hex(s, 33, 2)), uint8_t(Hex(s, 35, 2))}};
}

VORN_API std::string GUIDToString(const TGUID& guid);

using HResult = int32_t;
constexpr HResult S_OK_ = 0;
constexpr HResult E_NOINTERFACE_ = static_cast<HResult>(0x80004002u);

#define VORN_INTERFACE_ID(text) static constexpr ::vorn::TGUID IID = ::vorn::MakeGUID(text)

// The basic interface every interfaced object has. The vtable layout matches
// COM: QueryInterface, AddRef, Release, in this order, stdcall on 32-bit Windows.
struct IInterface {
    VORN_INTERFACE_ID("{00000000-0000-0000-C000-000000000046}");
    virtual HResult VORN_STDCALL QueryInterface(const TGUID& iid, void** obj) = 0;
    virtual int32_t VORN_STDCALL AddRef() = 0;
    virtual int32_t VORN_STDCALL Release() = 0;

protected:
    ~IInterface() = default;
};

// Number of interfaced objects alive in the process; tests compare it before and after.
VORN_API int32_t LiveObjectCount();

namespace intf_detail {
VORN_API void ObjectCreated();
VORN_API void ObjectDestroyed();
}  // namespace intf_detail

// Owning pointer to an interface (or to a class implementing interfaces).
template <class T>
class IPtr {
public:
    IPtr() = default;
    IPtr(std::nullptr_t) {}
    explicit IPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    IPtr(const IPtr& other) : IPtr(other.p_) {}
    IPtr(IPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    IPtr(const IPtr<U>& other) : IPtr(static_cast<T*>(other.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    IPtr(IPtr<U>&& other) noexcept : p_(static_cast<T*>(other.Detach())) {}
    ~IPtr() { Reset(); }

    IPtr& operator=(IPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    // Takes over a reference the caller already counted.
    static IPtr Adopt(T* p) {
        IPtr r;
        r.p_ = p;
        return r;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const IPtr& other) const { return p_ == other.p_; }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }

private:
    T* p_ = nullptr;
};

namespace intf_detail {
template <class I>
concept HasSuper = requires { typename I::Super; };

// An interface that extends another names it as Super, so a query for the
// parent's identifier finds it too.
template <class I>
constexpr bool Matches(const TGUID& iid) {
    if (iid == I::IID) return true;
    if constexpr (HasSuper<I>) return Matches<typename I::Super>(iid);
    return false;
}
}  // namespace intf_detail

// Common state of every interfaced object: the reference count and the
// contribution to the live-object count. It has no virtual functions of its
// own, so an object carries one table pointer per interface it implements and
// no more: Implements gives the virtual destructor, in its first interface's
// table.
class VORN_API TInterfacedBase {
public:
    TInterfacedBase(const TInterfacedBase&) = delete;
    TInterfacedBase& operator=(const TInterfacedBase&) = delete;
    int32_t RefCount() const { return refCount_; }

protected:
    TInterfacedBase();
    // Not virtual: an object is only ever deleted as its Implements.
    ~TInterfacedBase();

    int32_t refCount_ = 0;
};

template <class... Interfaces>
class Implements : public TInterfacedBase, public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "name at least one interface");
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

public:
    virtual ~Implements() = default;

    HResult VORN_STDCALL QueryInterface(const TGUID& iid, void** obj) override {
        if (!obj) return E_NOINTERFACE_;
        *obj = nullptr;
        if (iid == IInterface::IID) {
            *obj = static_cast<IInterface*>(static_cast<First*>(this));
        } else if (AnswersInterface(iid)) {
            (void)((intf_detail::Matches<Interfaces>(iid) &&
                    (*obj = static_cast<Interfaces*>(this), true)) ||
                   ...);
        }
        if (!*obj) return E_NOINTERFACE_;
        AddRef();
        return S_OK_;
    }
    int32_t VORN_STDCALL AddRef() override { return ++refCount_; }
    int32_t VORN_STDCALL Release() override {
        int32_t n = --refCount_;
        if (n == 0) DestroySelf();
        return n;
    }

    // The object's basic interface (the one a query for IInterface gives).
    IInterface* BasicInterface() { return static_cast<First*>(this); }

protected:
    // Lets a class refuse an interface of its list at run time (a table that
    // is not a property table does not answer IDQEPropTable).
    virtual bool AnswersInterface(const TGUID&) const { return true; }

private:
    // Deletes the object. Not inlined on purpose: with the deletion inlined
    // into every Release, GCC's -Wuse-after-free reports false alarms when a
    // function holds several references to one object.
    [[gnu::noinline]] void DestroySelf() { delete this; }
};

// The only place interfaced objects are created.
template <class T, class... Args>
IPtr<T> MakeObject(Args&&... args) {
    return IPtr<T>(new T(std::forward<Args>(args)...));
}

// nil when p is nil or its object does not support I.
template <class I, class T>
IPtr<I> Supports(T* p) {
    if (!p) return nullptr;
    void* out = nullptr;
    if (p->QueryInterface(I::IID, &out) != S_OK_ || !out) return nullptr;
    return IPtr<I>::Adopt(static_cast<I*>(out));
}
template <class I, class T>
IPtr<I> Supports(const IPtr<T>& p) {
    return Supports<I>(p.get());
}

[[noreturn]] VORN_API void RaiseIntfCastError(const TGUID& iid);

// The `as` cast: nil stays nil, an unsupported interface raises EIntfCastError.
template <class I, class T>
IPtr<I> As(T* p) {
    if (!p) return nullptr;
    IPtr<I> r = Supports<I>(p);
    if (!r) RaiseIntfCastError(I::IID);
    return r;
}
template <class I, class T>
IPtr<I> As(const IPtr<T>& p) {
    return As<I>(p.get());
}

}  // namespace vorn
