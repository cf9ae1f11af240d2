// Windows only: automation objects driven late-bound by member name through IDispatch, with every
// counted reference, string and VARIANT owned by RAII.
#pragma once

// clang-format off
#include <windows.h>
#include <oleauto.h>
// clang-format on

#include <initializer_list>
#include <memory>
#include <vector>

namespace tovik::automation {

struct ReleaseDispatch {
    void operator()(IDispatch* p) const { p->Release(); }
};
// One counted reference to an automation object; empty when a creation or fetch failed.
using Object = std::unique_ptr<IDispatch, ReleaseDispatch>;

struct FreeBstr {
    void operator()(OLECHAR* p) const { SysFreeString(p); }
};
using Bstr = std::unique_ptr<OLECHAR, FreeBstr>;

// A VARIANT that clears what it holds.
class Variant {
  public:
    Variant() { VariantInit(&v_); }
    ~Variant() { VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& other) noexcept {
        v_ = other.v_;
        VariantInit(&other.v_);
    }

    VARIANT* Get() { return &v_; }

    static Variant Bool(bool value) {
        Variant out;
        out.v_.vt = VT_BOOL;
        out.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return out;
    }
    static Variant Int(int value) {
        Variant out;
        out.v_.vt = VT_I4;
        out.v_.lVal = value;
        return out;
    }
    // Takes the string over.
    static Variant String(Bstr text) {
        Variant out;
        out.v_.vt = VT_BSTR;
        out.v_.bstrVal = text.release();
        return out;
    }

  private:
    VARIANT v_;
};

// A new in-process instance of the class registered as `progId`; empty when there is none.
inline Object Create(const wchar_t* progId) {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId, &clsid))) {
        return nullptr;
    }
    IDispatch* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&object)))) {
        return nullptr;
    }
    return Object(object);
}

inline DISPID MemberId(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    auto* names = const_cast<LPOLESTR>(name);
    if (FAILED(object->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id))) {
        return DISPID_UNKNOWN;
    }
    return id;
}

// Calls member `name` with `args` in the caller's order (Invoke wants them reversed). The result
// is left empty when the object is missing or the call fails.
inline Variant Invoke(IDispatch* object, const wchar_t* name, WORD kind,
                      std::initializer_list<VARIANT*> args = {}) {
    Variant result;
    if (object == nullptr) {
        return result;
    }
    const DISPID id = MemberId(object, name);
    if (id == DISPID_UNKNOWN) {
        return result;
    }
    std::vector<VARIANT> reversed;
    for (auto it = args.end(); it != args.begin();) {
        reversed.push_back(**--it);  // shallow: the caller keeps ownership
    }
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (FAILED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result.Get(),
                              nullptr, nullptr))) {
        VariantClear(result.Get());
    }
    return result;
}

inline Variant Get(IDispatch* object, const wchar_t* name,
                   std::initializer_list<VARIANT*> args = {}) {
    return Invoke(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
}

// A property write: the value goes as the named argument DISPID_PROPERTYPUT. Failures are ignored.
inline void Put(IDispatch* object, const wchar_t* name, Variant value) {
    if (object == nullptr) {
        return;
    }
    const DISPID id = MemberId(object, name);
    if (id == DISPID_UNKNOWN) {
        return;
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{value.Get(), &named, 1, 1};
    object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                   nullptr, nullptr);
}

inline Object AsObject(Variant&& value) {
    VARIANT* v = value.Get();
    if (v->vt != VT_DISPATCH || v->pdispVal == nullptr) {
        return nullptr;
    }
    Object out(v->pdispVal);
    v->vt = VT_EMPTY;  // the reference moved to `out`
    v->pdispVal = nullptr;
    return out;
}

}  // namespace tovik::automation
