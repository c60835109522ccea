/*
 * Holds attributes in order, finds them by name without regard to case, and passes changes on to
 * three audiences: the watchers of the list, those of the member and those of the attribute that
 * owns the list. The collection's notification covers members entering and leaving, while a member
 * whose value changes reports back through its weak link to the list. Adding is where that link is
 * set, so the other ways of adding go through the one Add. The log variant publishes three more
 * fields and can switch to a simple form for a single conversion.
 */
#include "Common/Model/Attributes.h"

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TAttributes, Tv8Object);
QZ_DEFINE_CLASSINFO(TLogAttributes, TAttributes);

namespace {

// Null both for an empty reference and for an IAttribute implemented by some other class; callers
// treat the two alike.
TAttribute* AsAttribute(const Ref<IAttribute>& attr) {
    return attr ? dynamic_cast<TAttribute*>(attr->_obj()) : nullptr;
}

}  // namespace

TAttributes::TAttributes() {
    // Every member that enters or leaves the list is a change of the list.
    fList.SetOnNotify([this](TAttribute*, TCollectionNotification) { ListChanged(); });
}

TAttributes::~TAttributes() {
    // Members, and attributes deleted, detached or cleared before, no longer reach the list.
    fSelf.Clear();
    // The watchers are not called for a list that is going away.
    fList.SetOnNotify(nullptr);
    fList.Clear();
}

void TAttributes::ReadOnlyError() {
    throw Exception(u"Cannot add attribute, Attributes list is in ReadOnly state");
}

void TAttributes::ListChanged() {
    if (!fOnChange) return;
    // Keeps the list alive until the last watcher has returned, even if one of them releases it.
    const Ref<IAttributes> self(this);
    detail::CallWatchers(fOnChange, [&](TAttributesChange& watcher) { watcher.Invoke(self); });
}

Ref<IAttribute> TAttributes::GetParent() {
    return Ref<IAttribute>(fParent);
}

// Add does not refuse a name already present, so of two members with the same name only the first
// is found here.
TAttribute* TAttributes::Find(const String& AName) const {
    return fList.Find([&AName](TAttribute* a) { return SameText(a->Name(), AName); });
}

Ref<IAttribute> TAttributes::Add(const Ref<IAttribute>& attr) {
    if (fReadOnly) ReadOnlyError();
    TAttribute* member = AsAttribute(attr);
    // Only attribute objects can point back to their list.
    if (!member) throw EArgumentException(u"Only an attribute object can be added to a list");
    fList.Add(member);
    // Set after the collection has taken the member: the list's watchers, called from within that
    // step, do not see the new link yet, whereas the member's own watchers, told next, do.
    member->fParent = Weak();
    member->Report(kAttributeAdded);
    if (fParent) fParent->Report(kAttributeMemberAdded, attr);
    return attr;
}

Ref<IAttribute> TAttributes::Add(const String& name, const Variant& val) {
    return Add(Ref<IAttribute>(Make<TAttribute>(name, val)));
}

Ref<IAttribute> TAttributes::AddOrUpdate(const String& name, const Variant& val,
                                         const Variant& oldVal) {
    if (TAttribute* found = Find(name)) {
        // SetValue calls watchers, and one of them may delete the member; this reference keeps it
        // valid for the next step and for the caller.
        Ref<IAttribute> kept(found);
        found->SetValue(val);
        found->SetOldValue(oldVal);
        return kept;
    }
    // Read-only bars new names only; a member that was found has been updated above regardless.
    if (fReadOnly) ReadOnlyError();
    Ref<IAttribute> added = Add(name, val);
    // Comes after the adding was told, so watchers of that event still see an empty old value.
    added->SetOldValue(oldVal);
    return added;
}

// Expects the member to have left the list already, with the caller's reference keeping it alive
// for both reports.
void TAttributes::Deleted(const Ref<TAttribute>& member) {
    member->Report(kAttributeDeleted);
    if (fParent) fParent->Report(kAttributeMemberDeleted, Ref<IAttribute>(member));
}

void TAttributes::Delete(const String& name) {
    // Taken before the removal, because the list may hold the last reference and the member is
    // still needed for the reports.
    const Ref<TAttribute> member(Find(name));
    if (!member) return;
    fList.Remove(member.get());
    Deleted(member);
}

void TAttributes::Delete(const Ref<IAttribute>& attribute) {
    TAttribute* target = AsAttribute(attribute);
    if (!target || !fList.Exists(target)) return;
    const Ref<TAttribute> member(target);
    // Compares addresses, not names, so another member of the same name stays.
    fList.Delete([target](TAttribute* a) { return a == target; });
    Deleted(member);
}

void TAttributes::Delete(std::int32_t index) {
    const Ref<TAttribute> member(fList.GetObject(index));
    fList.Delete(index);
    Deleted(member);
}

// Unlike Delete, this tells neither the member's watchers nor the owning attribute. An attribute
// that is not in the list is ignored.
void TAttributes::Detach(const Ref<IAttribute>& attribute) {
    TAttribute* target = AsAttribute(attribute);
    const std::int32_t index = target ? fList.IndexOf(target) : -1;
    if (index < 0) return;
    // The list's reference is let go here: no caller can take it over through this
    // interface, and keeping it would keep the attribute alive for ever.
    fList.ExtractAt(index);
}

void TAttributes::Swap(std::int32_t idx1, std::int32_t idx2) {
    fList.Exchange(idx1, idx2);
}

void TAttributes::Swap(const Ref<IAttribute>& attr1, const Ref<IAttribute>& attr2) {
    fList.Exchange(IndexOf(attr1), IndexOf(attr2));
}

// Empties the values, not the list: members keep their names, types and old values. The walk uses
// a copy because the watchers SetValue calls may add or delete members.
void TAttributes::Empty() {
    const std::vector<Ref<TAttribute>> members = fList.ToArray();
    for (const Ref<TAttribute>& member : members) member->SetValue(Variant());
}

// True is told each time, even if the list was already modified; false is stored silently.
void TAttributes::IsModified(bool Value) {
    fIsModified = Value;
    if (Value) ListChanged();
}

void TAttributes::FromString(const String& s) {
    Clear();
    StringToObject(s, this, soReadText);
}

String TAttributes::ToString() {
    return ObjectToString(this, soWriteText);
}

void TAttributes::Set(std::int32_t index, const Variant& Value) {
    fList.GetObject(index)->SetValue(Value);
}

// A known name is updated even in a read-only list; an unknown one goes to Add, which raises
// there.
void TAttributes::Set(const String& Name, const Variant& Value) {
    if (TAttribute* found = Find(Name))
        found->SetValue(Value);
    else
        Add(Name, Value);
}

Ref<IAttribute> TAttributes::Get(std::int32_t index) {
    return Ref<IAttribute>(fList.GetObject(index));
}

Ref<IAttribute> TAttributes::Get(const String& Name) {
    return Ref<IAttribute>(Find(Name));
}

// An unknown name and a member with an empty value give the same answer; use Get to tell them
// apart.
Variant TAttributes::Value(const String& Name) {
    const TAttribute* found = Find(Name);
    return found ? found->Value() : Variant();
}

Variant TAttributes::Value(std::int32_t index) {
    if (index < 0 || index >= fList.Count()) return Variant();
    return fList.GetObject(index)->Value();
}

std::int32_t TAttributes::IndexOf(const Ref<IAttribute>& attr) {
    TAttribute* target = AsAttribute(attr);
    return target ? fList.IndexOf(target) : -1;
}

// Picks the same member as Find: with the names A, b, B, asking for B gives 1.
std::int32_t TAttributes::IndexOf(const String& name) {
    for (std::int32_t i = 0; i < fList.Count(); ++i)
        if (SameText(fList.GetObject(i)->Name(), name)) return i;
    return -1;
}

void TAttributes::OnChange(void* ATarget, const Ref<TAttributesChange>& AHandler) {
    detail::SetWatcher(fOnChange, ATarget, AHandler);
}

void TAttributes::Assign(const Ref<IAttributes>& ASource) {
    // Onto itself: clearing first would lose the members to copy.
    if (ASource && ASource->_obj() == static_cast<TObject*>(this)) return;
    Clear();
    if (!ASource) return;
    const std::int32_t n = ASource->Count();
    for (std::int32_t i = 0; i < n; ++i) {
        const Ref<IAttribute> source = ASource->Get(i);
        const TAttribute* sourceObject = AsAttribute(source);
        Ref<TAttribute> copy = sourceObject ? sourceObject->NewInstance() : Make<TAttribute>();
        // Added while still blank and filled afterwards without a report, so the list's watchers
        // see an empty attribute at this point.
        Add(Ref<IAttribute>(copy));
        copy->Assign(source);
    }
    // The field is set directly, as IsModified(true) would call the watchers once more.
    fIsModified = ASource->IsModified();
    // Has to follow the loop: with the flag already set, Add would raise at the first member.
    fReadOnly = ASource->GetReadOnly();
}

// An index at or past the end is ignored before the attribute is even looked at.
void TAttributes::Set(std::int32_t index, const Ref<IAttribute>& attr) {
    if (index >= fList.Count()) return;
    TAttribute* member = AsAttribute(attr);
    if (!member) throw EArgumentException(u"Only an attribute object can be put in a list");
    fList.SetObject(index, member);
}

TObject* TAttributes::_Add() {
    Ref<TAttribute> member = Make<TAttribute>();
    Add(Ref<IAttribute>(member));
    // The plain pointer stays valid after the local reference goes, because the list now holds its
    // own.
    return member.get();
}

void TLogAttributes::Describe(ClassBuilder<TLogAttributes>& b) {
    b.Prop("masterLogID", &TLogAttributes::fMasterLogID);
    b.Prop("logID", &TLogAttributes::fLogID);
    b.Prop("logLabel", &TLogAttributes::fLogLabel);
}

namespace {

// Makes a log list a simple list for one call, and ordinary again afterwards, also when the
// call fails.
class SimpleListScope {
  public:
    SimpleListScope(bool& flag, bool simple) : flag_(flag) { flag_ = simple; }
    // Resets to false rather than to the earlier value, so scopes on the same flag must not be
    // nested.
    ~SimpleListScope() { flag_ = false; }
    SimpleListScope(const SimpleListScope&) = delete;
    SimpleListScope& operator=(const SimpleListScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace

String TLogAttributes::ToString(bool AOnlyAttributes) {
    // Lives until the return expression is complete, so the flag covers the whole conversion.
    SimpleListScope scope(fIsSimpleList, AOnlyAttributes);
    return ToString();
}

void TLogAttributes::FromString(const String& s, bool AOnlyAttributes) {
    SimpleListScope scope(fIsSimpleList, AOnlyAttributes);
    FromString(s);
}

}  // namespace qz
