// The regular-expression engine on Windows: the script engine's "VBScript.RegExp" automation
// object, driven late-bound by member name through IDispatch. A fresh engine per Run; every match,
// group collection and value is fetched anew for each read and released before the read returns.
#include "engine.h"

// clang-format off
#include <windows.h>
#include <oleauto.h>
// clang-format on

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tovik::regex_detail {
namespace {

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

    VARIANT* Get() { return &v_; }
    const VARIANT& operator*() const { return v_; }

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

    Variant(Variant&& other) noexcept {
        v_ = other.v_;
        VariantInit(&other.v_);
    }

  private:
    VARIANT v_;
};

// Code page 936 text as a UTF-16 string for the automation object, and back.
Bstr ToBstr(const Text& text) {
    const Bytes wide = AnsiToWide(text, 936);
    std::size_t units = 0;
    while (2 * units + 1 < wide.size() && (wide[2 * units] | wide[2 * units + 1]) != 0) {
        ++units;
    }
    Bstr out(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
    if (out && units > 0) {
        std::memcpy(out.get(), wide.data(), 2 * units);
    }
    return out;
}

Text FromBstr(BSTR text) {
    const UINT units = text == nullptr ? 0 : SysStringLen(text);
    Bytes wide(2 * (static_cast<std::size_t>(units) + 1), 0);
    if (units > 0) {
        std::memcpy(wide.data(), text, 2 * static_cast<std::size_t>(units));
    }
    return WideToAnsi(wide, 936);
}

DISPID MemberId(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    auto* names = const_cast<LPOLESTR>(name);
    if (FAILED(object->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id))) {
        return DISPID_UNKNOWN;
    }
    return id;
}

// Calls member `name` with `args` in the caller's order (Invoke wants them reversed). The result
// is left empty when the object is missing or the call fails.
Variant Invoke(IDispatch* object, const wchar_t* name, WORD kind,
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

Variant Get(IDispatch* object, const wchar_t* name, std::initializer_list<VARIANT*> args = {}) {
    return Invoke(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
}

// A property write: the value goes as the named argument DISPID_PROPERTYPUT. Failures are ignored.
void Put(IDispatch* object, const wchar_t* name, Variant value) {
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

Object AsObject(Variant&& value) {
    VARIANT* v = value.Get();
    if (v->vt != VT_DISPATCH || v->pdispVal == nullptr) {
        return nullptr;
    }
    Object out(v->pdispVal);
    v->vt = VT_EMPTY;  // the reference moved to `out`
    v->pdispVal = nullptr;
    return out;
}

// A value as text: the platform's standard conversion; an empty value is the empty text.
Text AsText(Variant&& value) {
    VARIANT* v = value.Get();
    if (v->vt == VT_EMPTY || v->vt == VT_NULL) {
        return {};
    }
    if (v->vt != VT_BSTR &&
        FAILED(VariantChangeType(v, v, VARIANT_NOVALUEPROP, static_cast<VARTYPE>(VT_BSTR)))) {
        return {};
    }
    return FromBstr(v->bstrVal);
}

// A number arrives as a double and is truncated toward zero; 0 when it is no number.
int AsInt(Variant&& value) {
    VARIANT* v = value.Get();
    if (v->vt == VT_EMPTY ||
        FAILED(VariantChangeType(v, v, VARIANT_NOVALUEPROP, static_cast<VARTYPE>(VT_R8)))) {
        return 0;
    }
    return static_cast<int>(std::trunc(v->dblVal));
}

bool AsBool(Variant&& value) {
    VARIANT* v = value.Get();
    if (v->vt == VT_EMPTY ||
        FAILED(VariantChangeType(v, v, VARIANT_NOVALUEPROP, static_cast<VARTYPE>(VT_BOOL)))) {
        return false;
    }
    return v->boolVal != VARIANT_FALSE;
}

Object CreateEngine() {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"VBScript.RegExp", &clsid))) {
        return nullptr;
    }
    IDispatch* engine = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&engine)))) {
        return nullptr;
    }
    return Object(engine);
}

}  // namespace

struct Engine::Impl {
    bool comReady = false;  // CoInitialize succeeded, so one CoUninitialize is owed
    Object engine;
    Object matches;
    const Text* subject = nullptr;

    // Item `match` of the collection: a temporary reference.
    Object Match(int match) const {
        Variant index = Variant::Int(match);
        return AsObject(Get(matches.get(), L"Item", {index.Get()}));
    }
};

Engine::Engine() : impl_(std::make_unique<Impl>()) {
    impl_->comReady = SUCCEEDED(CoInitialize(nullptr));
}

Engine::~Engine() {
    impl_->engine.reset();
    impl_->matches.reset();
    // Only a successful CoInitialize is undone: one that failed (another threading model
    // already chosen on this thread) must not end COM for the thread's other user.
    if (impl_->comReady) {
        CoUninitialize();
    }
}

bool Engine::Run(const Text& pattern, const Settings& settings, const Text& subject) {
    Impl& p = *impl_;
    p.engine.reset();
    p.matches.reset();
    p.subject = &subject;
    p.engine = CreateEngine();
    IDispatch* engine = p.engine.get();
    Put(engine, L"IgnoreCase", Variant::Bool(settings.ignoreCase));
    Put(engine, L"Multiline", Variant::Bool(settings.multiline));
    Put(engine, L"Global", Variant::Bool(settings.global));
    Put(engine, L"Pattern", Variant::String(ToBstr(pattern)));
    Variant text = Variant::String(ToBstr(subject));
    p.matches = AsObject(Invoke(engine, L"Execute", DISPATCH_METHOD, {text.Get()}));
    return p.matches != nullptr;
}

Text Engine::CurrentPattern() const {
    return impl_->engine ? AsText(Get(impl_->engine.get(), L"Pattern")) : Text();
}

bool Engine::IgnoreCase() const {
    return AsBool(Get(impl_->engine.get(), L"IgnoreCase"));
}

int Engine::MatchCount() const {
    return AsInt(Get(impl_->matches.get(), L"Count"));
}

bool Engine::Match(int match, Text& value, int& firstIndex) const {
    const Object m = impl_->Match(match);
    if (!m) {
        return false;
    }
    value = AsText(Get(m.get(), L"Value"));
    firstIndex = AsInt(Get(m.get(), L"FirstIndex"));
    return true;
}

bool Engine::Group(int match, int group, Text& value, int& firstIndex) const {
    const Object m = impl_->Match(match);
    if (!m) {
        return false;
    }
    firstIndex = AsInt(Get(m.get(), L"FirstIndex"));
    const Object groups = AsObject(Get(m.get(), L"SubMatches"));
    if (!groups || group < 0 || group >= AsInt(Get(groups.get(), L"Count"))) {
        return false;
    }
    Variant index = Variant::Int(group);
    value = AsText(Get(groups.get(), L"Item", {index.Get()}));
    return true;
}

int Engine::GroupCount() const {
    const Object first = impl_->Match(0);
    const Object groups = first ? AsObject(Get(first.get(), L"SubMatches")) : nullptr;
    return AsInt(Get(groups.get(), L"Count"));
}

Text Engine::Replace(const Text& replacement) const {
    if (!impl_->engine || impl_->subject == nullptr) {
        return {};
    }
    Variant subject = Variant::String(ToBstr(*impl_->subject));
    Variant with = Variant::String(ToBstr(replacement));
    return AsText(
        Invoke(impl_->engine.get(), L"Replace", DISPATCH_METHOD, {subject.Get(), with.Get()}));
}

}  // namespace tovik::regex_detail
