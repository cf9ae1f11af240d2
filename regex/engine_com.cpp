// The regular-expression engine on Windows: the script engine's "VBScript.RegExp" automation
// object, driven late-bound by member name through IDispatch. A fresh engine per Run; every match,
// group collection and value is fetched anew for each read and released before the read returns.
// Where the object cannot be made (the script engine is an optional feature, and gone from newer
// systems), the runs go to PCRE2 with the same rules as the Linux build, linked in statically.
#include "engine.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "common/automation.h"
#include "pcre2_engine.h"

namespace tovik::regex_detail {

using namespace tovik::automation;

namespace {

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

}  // namespace

struct Engine::Impl {
    bool comReady = false;  // CoInitialize succeeded, so one CoUninitialize is owed
    Object engine;
    Object matches;
    const Text* subject = nullptr;
    // Made when the script engine's object could not be; this object's runs then all go here,
    // without asking the system for the missing object again on every page.
    std::unique_ptr<Pcre2Engine> pcre2;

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
    if (!p.pcre2) {
        p.engine = Create(L"VBScript.RegExp");
        if (!p.engine) {
            p.pcre2 = std::make_unique<Pcre2Engine>();
        }
    }
    if (p.pcre2) {
        return p.pcre2->Run(pattern, settings, subject);
    }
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
    if (impl_->pcre2) {
        return impl_->pcre2->CurrentPattern();
    }
    return impl_->engine ? AsText(Get(impl_->engine.get(), L"Pattern")) : Text();
}

bool Engine::IgnoreCase() const {
    if (impl_->pcre2) {
        return impl_->pcre2->IgnoreCase();
    }
    return AsBool(Get(impl_->engine.get(), L"IgnoreCase"));
}

int Engine::MatchCount() const {
    if (impl_->pcre2) {
        return impl_->pcre2->MatchCount();
    }
    return AsInt(Get(impl_->matches.get(), L"Count"));
}

bool Engine::Match(int match, Text& value, int& firstIndex) const {
    if (impl_->pcre2) {
        return impl_->pcre2->Match(match, value, firstIndex);
    }
    const Object m = impl_->Match(match);
    if (!m) {
        return false;
    }
    value = AsText(Get(m.get(), L"Value"));
    firstIndex = AsInt(Get(m.get(), L"FirstIndex"));
    return true;
}

bool Engine::Group(int match, int group, Text& value, int& firstIndex) const {
    if (impl_->pcre2) {
        return impl_->pcre2->Group(match, group, value, firstIndex);
    }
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
    if (impl_->pcre2) {
        return impl_->pcre2->GroupCount();
    }
    const Object first = impl_->Match(0);
    const Object groups = first ? AsObject(Get(first.get(), L"SubMatches")) : nullptr;
    return AsInt(Get(groups.get(), L"Count"));
}

Text Engine::Replace(const Text& replacement) const {
    if (impl_->pcre2) {
        return impl_->pcre2->Replace(replacement);
    }
    if (!impl_->engine || impl_->subject == nullptr) {
        return {};
    }
    Variant subject = Variant::String(ToBstr(*impl_->subject));
    Variant with = Variant::String(ToBstr(replacement));
    return AsText(
        Invoke(impl_->engine.get(), L"Replace", DISPATCH_METHOD, {subject.Get(), with.Get()}));
}

bool Engine::UsesScriptEngine() const {
    return impl_->engine != nullptr;
}

}  // namespace tovik::regex_detail
