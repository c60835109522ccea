/*
 * Implements the layout attribute and its list: display properties a script can set or compute,
 * nested attributes, handler calls, change reports and copying. Reading a computed property runs
 * its function and stores the answer in the plain field; assigning the plain property drops the
 * function, stores the value and reports a change if it differs. An attribute holds its lists by
 * counted references, while the lists point back to it, so code that swaps a list must first clear
 * the old list's parent. Those back pointers carry the walks to the parent, the level and the
 * modified mark. Adding to a list, or giving an attribute a list, first passes a search that
 * refuses any nesting of a thing inside itself.
 */
#include "Client/Applications/UIAttribute.h"

#include <memory>
#include <unordered_set>
#include <vector>

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIAttribute, TAttribute);
QZ_DEFINE_CLASSINFO(TUIAttributes, TAttributes);

namespace {

// Without a subject the functions still get a first argument, an empty value, so the later
// arguments keep their positions.
Variant SubjectVariant(Tv8Object* subject) {
    return subject ? subject->AsVariant() : Variant();
}

// The script object a value holds (an interface reference is asked for it), or none.
Tv8Object* ReceiverOf(const Variant& subject) {
    return TTypeHelper::VariantAsObject<Tv8Object>(subject);
}

bool IsPromise(const Variant& v) {
    return TTypeHelper::VariantIsObject<Tv8Promise>(v);
}

// Gives null both for an empty reference and for an attribute of another class; the lists then
// skip the nesting check and leave the attribute to the base class.
TUIAttribute* AsLayoutAttribute(const Ref<IAttribute>& attribute) {
    return attribute ? dynamic_cast<TUIAttribute*>(attribute->_obj()) : nullptr;
}

}  // namespace

// Whether the attribute `attribute` or the list `list` is `fromAttribute`, `fromList` or lies
// anywhere below them: through the members of lists and the stored attributes and
// sub-attributes of attributes (getters are not asked; what they answer is checked when they
// answer). Every object is visited once and nothing recurses, so a layout shared in many places
// or nested as deep as memory allows costs its size and no stack.
bool TUIAttribute::Below(TUIAttribute* fromAttribute, TUIAttributes* fromList,
                         const TUIAttribute* attribute, const TUIAttributes* list) {
    // Two explicit stacks replace recursion. Null starting points are never pushed, so a null
    // target matches nothing, and callers can search for just an attribute or just a list.
    std::vector<TUIAttribute*> attributes;
    std::vector<TUIAttributes*> lists;
    std::unordered_set<const TUIAttribute*> seenAttributes;
    std::unordered_set<const TUIAttributes*> seenLists;
    if (fromAttribute) attributes.push_back(fromAttribute);
    if (fromList) lists.push_back(fromList);
    while (!attributes.empty() || !lists.empty()) {
        if (!lists.empty()) {
            TUIAttributes* l = lists.back();
            lists.pop_back();
            if (l == list) return true;
            // Objects are marked when taken off the stack, not when pushed. One reached by two
            // paths may wait there twice, but its contents are expanded only the first time, which
            // also ends the walk if the back and forth between lists and attributes ever came
            // round.
            if (!seenLists.insert(l).second) continue;
            for (std::int32_t i = 0; i < l->Count(); ++i)
                if (TUIAttribute* a = l->Element(i)) attributes.push_back(a);
            continue;
        }
        TUIAttribute* a = attributes.back();
        attributes.pop_back();
        if (a == attribute) return true;
        if (!seenAttributes.insert(a).second) continue;
        if (a->fAttributes) lists.push_back(a->fAttributes.get());
        if (a->fSubAttributes) lists.push_back(a->fSubAttributes.get());
    }
    return false;
}

// Searches from the list downwards for this attribute. If attribute A holds list L and L contains
// B, giving L to B finds B among L's members and raises, since B would then lie inside its own
// list. A null list passes, because clearing a list cannot close a ring.
void TUIAttribute::RefuseToHold(TUIAttributes* list) const {
    if (list && Below(nullptr, list, this, nullptr)) throw Exception(kAttributeInsideItself);
}

// Computed properties are registered in pairs over shared state: "Visible" reads through its
// getter function and "VisibleGetter" publishes that function. Assigning the plain one discards
// the function, so when both are set on one attribute the order matters: the function must come
// last to stay in force. "Kind" and "ParentAttribute" are registered with a reader only.
void TUIAttribute::Describe(ClassBuilder<TUIAttribute>& b) {
    using A = TUIAttribute;
    b.Prop("Kind", &A::GetKind);
    b.Prop("Data", &A::GetData, &A::SetData);
    b.Prop("ReadOnly", &A::Computed<bool, &A::GetReadOnly>, &A::SetReadOnly);
    b.Prop("ReadOnlyGetter", &A::PublishedFunction<&A::fReadOnlyGetter>,
           &A::PublishFunction<&A::fReadOnlyGetter>);
    b.Prop("ShowLabel", &A::GetShowLabel, &A::SetShowLabel);
    b.Prop("LabelWidth", &A::GetLabelWidth, &A::SetLabelWidth);
    b.Prop("DefaultValue", &A::GetDefaultValue, &A::SetDefaultValue);
    b.Prop("PossibleValues", &A::Computed<Ref<TUIAttributeValues>, &A::GetPossibleValues>,
           &A::SetPossibleValues);
    b.Prop("PossibleValuesGetter", &A::PublishedFunction<&A::fPossibleValuesGetter>,
           &A::PublishFunction<&A::fPossibleValuesGetter>);
    b.Prop("Attributes", &A::GetAttributes, &A::SetAttributes);
    b.Prop("SubAttributes", &A::Computed<Ref<TUIAttributes>, &A::GetSubAttributes>,
           &A::SetSubAttributes);
    b.Prop("SubAttributesGetter", &A::PublishedFunction<&A::fSubAttributesGetter>,
           &A::PublishFunction<&A::fSubAttributesGetter>);
    b.Prop("Visible", &A::Computed<bool, &A::GetVisible>, &A::SetVisible);
    b.Prop("VisibleGetter", &A::PublishedFunction<&A::fVisibleGetter>,
           &A::PublishFunction<&A::fVisibleGetter>);
    b.Prop("Enabled", &A::Computed<bool, &A::GetEnabled>, &A::SetEnabled);
    b.Prop("EnabledGetter", &A::PublishedFunction<&A::fEnabledGetter>,
           &A::PublishFunction<&A::fEnabledGetter>);
    b.Prop("Alignment", &A::GetAlignment, &A::SetAlignment);
    b.Prop("ValueGetter", &A::PublishedFunction<&A::fValueGetter>,
           &A::PublishFunction<&A::fValueGetter>);
    b.Prop("ValueSetter", &A::PublishedFunction<&A::fValueSetter>,
           &A::PublishFunction<&A::fValueSetter>);
    b.Prop("Font", &A::PublishedFont);
    b.Prop("Margins", &A::PublishedMargins);
    b.Prop("Click", &A::PublishedFunction<&A::fClick>, &A::PublishFunction<&A::fClick>);
    b.Prop("DoubleClick", &A::PublishedFunction<&A::fDoubleClick>,
           &A::PublishFunction<&A::fDoubleClick>);
    b.Prop("ButtonClick", &A::PublishedFunction<&A::fButtonClick>,
           &A::PublishFunction<&A::fButtonClick>);
    b.Prop("KeyDown", &A::PublishedFunction<&A::fKeyDown>, &A::PublishFunction<&A::fKeyDown>);
    b.Prop("Shortcut", &A::GetShortcut, &A::SetShortcut);
    b.Prop("ParentAttribute", &A::GetParentAttribute);
    b.Prop("Expanded", &A::GetExpanded, &A::SetExpanded);
    b.Prop("FormatDisplay", &A::GetFormatDisplay, &A::SetFormatDisplay);
    b.Prop("FormatEdit", &A::GetFormatEdit, &A::SetFormatEdit);
    b.Prop("Background", &A::Computed<String, &A::GetBackground>, &A::SetBackground);
    b.Prop("BackgroundGetter", &A::PublishedFunction<&A::fBackgroundGetter>,
           &A::PublishFunction<&A::fBackgroundGetter>);
    b.Prop("Foreground", &A::Computed<String, &A::GetForeground>, &A::SetForeground);
    b.Prop("ForegroundGetter", &A::PublishedFunction<&A::fForegroundGetter>,
           &A::PublishFunction<&A::fForegroundGetter>);
    b.Prop("Hint", &A::GetHint, &A::SetHint);
    b.Prop("Width", &A::GetWidth, &A::SetWidth);
    b.Prop("Height", &A::GetHeight, &A::SetHeight);
}

TUIAttribute::~TUIAttribute() {
    // The lists are counted and may outlive this attribute when something else still holds them.
    // Clearing their parent keeps them from pointing at a destroyed object.
    if (fAttributes) fAttributes->SetParent(nullptr);
    if (fSubAttributes) fSubAttributes->SetParent(nullptr);
    if (fPossibleValues) fPossibleValues->SetParent(nullptr);
}

// Lets code that knows only the base class create another attribute of this class, so that layout
// properties have somewhere to go.
Ref<TAttribute> TUIAttribute::NewInstance() const {
    return Make<TUIAttribute>();
}

Variant TUIAttribute::CallFunction(Tv8Callable* function, Tv8Object* subject,
                                   const TVariantArray& args) {
    return function->CallAsFunctionArray<Variant, Variant>(subject, args);
}

// The subject is passed twice, as the receiver and as the first argument, so a function that does
// not use its receiver can still reach it. A promise is refused because the callers convert or
// return the result at once and have nothing that would wait for it.
Variant TUIAttribute::CallGetter(Tv8Callable* function, Tv8Object* subject) {
    Variant result = CallFunction(function, subject, {SubjectVariant(subject)});
    if (IsPromise(result)) throw Exception(u"Value getter cannot return a promise.");
    return result;
}

Variant TUIAttribute::CallSetter(Tv8Callable* function, Tv8Object* subject, const Variant& value) {
    return CallFunction(function, subject, {SubjectVariant(subject), value});
}

Variant TUIAttribute::CallClick(Tv8Callable* function, Tv8Object* subject, const Variant& value) {
    return CallFunction(function, subject, {SubjectVariant(subject), value});
}

// Same arguments as CallClick, but the function is called as a listener and its result does not
// come back to the caller.
void TUIAttribute::EmitClick(Tv8Callable* function, Tv8Object* subject, const Variant& value) {
    function->CallAsListener(subject, Tv8Callable::TListenerThrow::toCaller, nullptr, nullptr,
                             {SubjectVariant(subject), value});
}

// The handler's argument order is fixed here: subject, key, shift, alt, ctrl. The overload with
// continuations must build the same list.
Variant TUIAttribute::CallKeyDown(Tv8Callable* function, Tv8Object* subject, std::int32_t key,
                                  bool shift, bool alt, bool ctrl) {
    return CallFunction(
        function, subject,
        {SubjectVariant(subject), Variant(key), Variant(shift), Variant(alt), Variant(ctrl)});
}

Variant TUIAttribute::CallFunction(Tv8Callable* function, Tv8Object* subject,
                                   const TVariantArray& args, TOnCallSuccess onSuccess,
                                   TOnCallError onError) {
    // With no continuation at all this is the plain synchronous call, and a failure raises to the
    // caller.
    if (!onSuccess && !onError) return CallFunction(function, subject, args);
    // A failure known during the call both raises and may reach the error callback: the caller
    // that gave continuations hears of it there, once.
    auto reported = std::make_shared<bool>(false);
    // Stays empty when the caller gave only a success callback; the catch below then rethrows, so
    // the failure is not lost. The flag is shared by pointer because the callback can be invoked
    // after this function has returned.
    TOnCallError onceError;
    if (onError)
        onceError = Make<TErrorCallback>([onError, reported](TErrorData* error) {
            if (*reported) return;
            *reported = true;
            onError->Invoke(error);
        });
    try {
        return Make<Tv8Eval<Variant>>(function->js_context())
            ->FunctionCall(subject, function, args, std::move(onSuccess), onceError);
    } catch (const Exception& e) {
        if (!onceError) throw;
        // If the call both invoked the error callback and raised, the flag is already set and the
        // exception is swallowed here. If it only raised, the message is wrapped and delivered
        // now. Either way the caller gets an empty value, so with an error callback an empty
        // result alone does not tell success from failure. The error data lives on the stack and
        // is valid only during the callback.
        if (!*reported) {
            TErrorData error;
            error._error = e.Message();
            onceError->Invoke(&error);
        }
        return Variant();
    }
}

Variant TUIAttribute::CallSetter(Tv8Callable* function, Tv8Object* subject, const Variant& value,
                                 TOnCallSuccess onSuccess, TOnCallError onError) {
    return CallFunction(function, subject, {SubjectVariant(subject), value}, std::move(onSuccess),
                        std::move(onError));
}

Variant TUIAttribute::CallClick(Tv8Callable* function, Tv8Object* subject, const Variant& value,
                                TOnCallSuccess onSuccess, TOnCallError onError) {
    return CallFunction(function, subject, {SubjectVariant(subject), value}, std::move(onSuccess),
                        std::move(onError));
}

Variant TUIAttribute::CallKeyDown(Tv8Callable* function, Tv8Object* subject, std::int32_t key,
                                  bool shift, bool alt, bool ctrl, TOnCallSuccess onSuccess,
                                  TOnCallError onError) {
    return CallFunction(
        function, subject,
        {SubjectVariant(subject), Variant(key), Variant(shift), Variant(alt), Variant(ctrl)},
        std::move(onSuccess), std::move(onError));
}

// Takes any value as the subject, not just a script object. The function gets the value unchanged
// as its argument, while the receiver is the object inside it, or none for something like a plain
// number.
Variant TUIAttribute::CallGetter(Tv8Callable* function, const Variant& subject) {
    Variant result = CallFunction(function, ReceiverOf(subject), {subject});
    if (IsPromise(result)) throw Exception(u"Value getter cannot return a promise.");
    return result;
}

Variant TUIAttribute::CallSetter(Tv8Callable* function, const Variant& subject,
                                 const Variant& value, TOnCallSuccess onSuccess,
                                 TOnCallError onError) {
    return CallFunction(function, ReceiverOf(subject), {subject, value}, std::move(onSuccess),
                        std::move(onError));
}

Variant TUIAttribute::CallClick(Tv8Callable* function, const Variant& subject, const Variant& value,
                                TOnCallSuccess onSuccess, TOnCallError onError) {
    return CallFunction(function, ReceiverOf(subject), {subject, value}, std::move(onSuccess),
                        std::move(onError));
}

Variant TUIAttribute::GetValue() {
    // Unlike the computed flags and colours, the answer is not stored, so the base class's value
    // stays as it was while a getter is set.
    if (fValueGetter) return CallGetter(fValueGetter.get(), this);
    return TAttribute::GetValue();
}

void TUIAttribute::SetValue(const Variant& value) {
    // Four cases follow from the two functions. With neither, the base class stores the value.
    // With a setter only, the value is stored and then handed to the setter. With both, only the
    // setter gets it, since reads come from the getter. With a getter only, the assignment has no
    // effect. The report here follows the setter's return; a promise it returns is not waited for.
    if (!fValueGetter) TAttribute::SetValue(value);
    if (fValueSetter) {
        CallSetter(fValueSetter.get(), this, value);
        Report(kAttributeValueChanged);
    }
}

// ---- computed flags and colours ----

bool TUIAttribute::GetReadOnly() {
    // The function runs on each read and its answer replaces the stored flag without a report. If
    // it raises, the previous flag stays. Code that reads the field directly, such as Assign, sees
    // the last answer, not a fresh one.
    if (fReadOnlyGetter) fReadOnly = CallGetter(fReadOnlyGetter.get(), this).AsBool();
    return fReadOnly;
}

// The getter is dropped before the comparison, so assigning the current value still ends the
// computing. If the getter last answered true, setting true removes it, keeps true and reports
// nothing; setting false also reports the change.
void TUIAttribute::SetReadOnly(bool value) {
    fReadOnlyGetter.reset();
    if (fReadOnly == value) return;
    fReadOnly = value;
    Report(kUIAttributeReadOnlyChanged);
}

bool TUIAttribute::GetVisible() {
    if (fVisibleGetter) fVisible = CallGetter(fVisibleGetter.get(), this).AsBool();
    return fVisible;
}

// The comparison is with the last stored answer, not with what the getter would say now; a getter
// that has not been asked lately can therefore decide whether a report goes out.
void TUIAttribute::SetVisible(bool value) {
    fVisibleGetter.reset();
    if (fVisible == value) return;
    fVisible = value;
    Report(kUIAttributeVisibleChanged);
}

bool TUIAttribute::GetEnabled() {
    if (fEnabledGetter) fEnabled = CallGetter(fEnabledGetter.get(), this).AsBool();
    return fEnabled;
}

void TUIAttribute::SetEnabled(bool value) {
    fEnabledGetter.reset();
    if (fEnabled == value) return;
    fEnabled = value;
    Report(kUIAttributeEnabledChanged);
}

String TUIAttribute::GetBackground() {
    if (fBackgroundGetter) fBackground = CallGetter(fBackgroundGetter.get(), this).AsString();
    return fBackground;
}

// Colours follow the flags' rule: a fixed colour replaces the computing function even when the
// text is the same, and only a different text is reported.
void TUIAttribute::SetBackground(const String& value) {
    fBackgroundGetter.reset();
    if (fBackground == value) return;
    fBackground = value;
    Report(kUIAttributeBackgroundChanged);
}

String TUIAttribute::GetForeground() {
    if (fForegroundGetter) fForeground = CallGetter(fForegroundGetter.get(), this).AsString();
    return fForeground;
}

void TUIAttribute::SetForeground(const String& value) {
    fForegroundGetter.reset();
    if (fForeground == value) return;
    fForeground = value;
    Report(kUIAttributeForegroundChanged);
}

// ---- plain properties ----

void TUIAttribute::SetShowLabel(bool value) {
    if (fShowLabel == value) return;
    fShowLabel = value;
    Report(kAttributeLabelChanged);
}

void TUIAttribute::SetLabelWidth(const Variant& value) {
    // Sizes are loosely typed values, so they are compared by the helper rather than by ==. Label
    // width, width and height all report the same size change, and a listener cannot tell from the
    // report which one moved.
    if (!TVarUtils::IsNotSame(fLabelWidth, value)) return;
    fLabelWidth = value;
    Report(kUIAttributeSizeChanged);
}

void TUIAttribute::SetWidth(const Variant& value) {
    if (!TVarUtils::IsNotSame(fWidth, value)) return;
    fWidth = value;
    Report(kUIAttributeSizeChanged);
}

void TUIAttribute::SetHeight(const Variant& value) {
    if (!TVarUtils::IsNotSame(fHeight, value)) return;
    fHeight = value;
    Report(kUIAttributeSizeChanged);
}

void TUIAttribute::SetExpanded(bool value) {
    if (fExpanded == value) return;
    fExpanded = value;
    Report(kUIAttributeExpandedChanged);
}

void TUIAttribute::SetHint(const String& value) {
    if (fHint == value) return;
    fHint = value;
    Report(kUIAttributeHintChanged);
}

void TUIAttribute::SetAlignment(std::int32_t value) {
    if (fAlignment == value) return;
    fAlignment = value;
    Report(kUIAttributeAlignmentChanged);
}

// ---- lists ----

Ref<TUIAttributeValues> TUIAttribute::GetPossibleValues() {
    if (fPossibleValuesGetter) {
        // Called without CallGetter so that a promise raises a message naming the possible values.
        // The checks come before any field changes, so a raise here leaves the previous list in
        // place.
        Variant result = CallFunction(fPossibleValuesGetter.get(), this, {AsVariant()});
        if (IsPromise(result)) throw Exception(u"AttributeValues getter cannot return a promise.");
        // Getters may answer plain arrays of values, dictionaries or texts as well as lists.
        Ref<TUIAttributeValues> list;
        if (VarIsNullOrEmpty(result) || !TUIAttributeValues::IsAttributeValuesObject(
                                            Tv8ObjectHelper::js_session(this), result, list))
            list = nullptr;
        // The old list is detached only when the getter answered a different one. An empty or
        // unreadable answer gives null, which clears the stored list.
        if (fPossibleValues && fPossibleValues != list) fPossibleValues->SetParent(nullptr);
        fPossibleValues = list;
        if (list) list->SetParent(this);
    }
    return fPossibleValues;
}

void TUIAttribute::SetPossibleValues(const Ref<TUIAttributeValues>& values) {
    // As with the flags, a list assigned by hand ends the computing, even when it is the very list
    // the getter answered last.
    fPossibleValuesGetter.reset();
    if (values == fPossibleValues) return;
    if (fPossibleValues) fPossibleValues->SetParent(nullptr);
    fPossibleValues = values;
    if (values) {
        values->SetParent(this);
        values->CheckValuesType(GetName(), GetType());
    }
    Report(kUIAttributePossibleValuesChanged);
}

void TUIAttribute::SetAttributes(const Ref<TUIAttributes>& list) {
    if (list == fAttributes) return;
    RefuseToHold(list.get());
    // The parent must be cleared while the old list is still held: the assignment below may
    // release the last reference to it.
    if (fAttributes) fAttributes->SetParent(nullptr);
    fAttributes = list;
    if (list) list->SetParent(this);
    Report(kUIAttributeAttributesChanged);
}

Ref<TUIAttributes> TUIAttribute::GetSubAttributes() {
    if (fSubAttributesGetter) {
        Ref<TUIAttributes> list =
            TUIAttributes::CallAttributesGetter(fSubAttributesGetter.get(), this);
        // A getter may answer the same list on every read; that one passed the check when it was
        // first taken, so the walk is skipped. A refused list raises before the stored list or any
        // parent has changed.
        if (list != fSubAttributes) RefuseToHold(list.get());
        if (fSubAttributes && fSubAttributes != list) fSubAttributes->SetParent(nullptr);
        fSubAttributes = list;
        if (list) list->SetParent(this);
    }
    return fSubAttributes;
}

void TUIAttribute::SetSubAttributes(const Ref<TUIAttributes>& list) {
    // Refused before anything changes: the getter stays too.
    if (list != fSubAttributes) RefuseToHold(list.get());
    fSubAttributesGetter.reset();
    if (list == fSubAttributes) return;
    if (fSubAttributes) fSubAttributes->SetParent(nullptr);
    fSubAttributes = list;
    if (list) list->SetParent(this);
    Report(kUIAttributeSubAttributesChanged);
}

// ---- font and margins ----

Ref<TUIFont> TUIAttribute::GetFont() {
    // Made on first request and without a report. Code that must tell an unset font from a default
    // one has to look at the field, as Assign does; after SetFont with null, the next read makes a
    // new font.
    if (!fFont) fFont = Make<TUIFont>(js_context(), nullptr);
    return fFont;
}

void TUIAttribute::SetFont(const Ref<TUIFont>& font) {
    if (font == fFont) return;
    fFont = font;
    Report(kUIAttributeFontChanged);
}

Ref<TUIMargins> TUIAttribute::GetMargins() {
    // Created on demand like the font, so merely reading the margins makes the field non-null.
    if (!fMargins) fMargins = Make<TUIMargins>(js_context(), nullptr);
    return fMargins;
}

void TUIAttribute::SetMargins(const Ref<TUIMargins>& margins) {
    if (margins == fMargins) return;
    fMargins = margins;
    Report(kUIAttributeMarginsChanged);
}

// ---- copying ----

void TUIAttribute::Assign(const Ref<IAttribute>& source) {
    // A source that is not a layout attribute gives only what the base class copies, and the
    // layout properties here keep their values.
    TAttribute::Assign(source);
    auto* src = dynamic_cast<TUIAttribute*>(source.get());
    if (!src) return;
    // Fields are written directly, past the setters: a setter would drop the getter that belongs
    // beside the value and report each change. Functions are shared with the source, while lists,
    // font, margins and commands get copies of their own, so editing the copy's does not alter the
    // source's.
    fKind = src->fKind;
    fData = src->fData;
    fDataPtr = src->fDataPtr;
    fReadOnly = src->fReadOnly;
    fReadOnlyGetter = src->fReadOnlyGetter;
    fVisible = src->fVisible;
    fVisibleGetter = src->fVisibleGetter;
    fEnabled = src->fEnabled;
    fEnabledGetter = src->fEnabledGetter;
    fShowLabel = src->fShowLabel;
    fLabelWidth = src->fLabelWidth;
    fExpanded = src->fExpanded;
    fDefaultValue = src->fDefaultValue;
    fFormatDisplay = src->fFormatDisplay;
    fFormatEdit = src->fFormatEdit;

    if (fPossibleValues) fPossibleValues->SetParent(nullptr);
    fPossibleValues.reset();
    if (src->fPossibleValues) {
        // Owned only once filled, so that filling the copy tells nobody.
        auto copy = Make<TUIAttributeValues>();
        copy->Assign(src->fPossibleValues.get());
        copy->SetParent(this);
        fPossibleValues = copy;
    }
    fPossibleValuesGetter = src->fPossibleValuesGetter;

    // The copy is made whole before it becomes this attribute's list: when this attribute lies
    // in the source's layout, copying it must meet its old lists, not the copy being filled.
    auto copyList = [this](Ref<TUIAttributes>& own, const Ref<TUIAttributes>& from) {
        Ref<TUIAttributes> copy;
        if (from) {
            copy = Make<TUIAttributes>();
            copy->Assign(Ref<IAttributes>(from.get()));
        }
        // Runs only after the copy is complete. The old list loses its parent before the reference
        // to it is replaced, and the new one is attached last. A source without a list leaves this
        // attribute without one.
        if (own) own->SetParent(nullptr);
        own = copy;
        if (copy) copy->SetParent(this);
    };
    copyList(fAttributes, src->fAttributes);
    copyList(fSubAttributes, src->fSubAttributes);
    fSubAttributesGetter = src->fSubAttributesGetter;
    fValueGetter = src->fValueGetter;
    fValueSetter = src->fValueSetter;
    fClick = src->fClick;
    fDoubleClick = src->fDoubleClick;
    fButtonClick = src->fButtonClick;
    fKeyDown = src->fKeyDown;

    fShortcut = src->fShortcut;
    // Dropped first, so a source whose font was never asked for leaves this attribute's font unset
    // too, to be made on demand.
    fFont.reset();
    if (src->fFont) {
        fFont = Make<TUIFont>();
        fFont->Assign(src->fFont.get());
    }
    fMargins.reset();
    if (src->fMargins) {
        fMargins = Make<TUIMargins>();
        fMargins->Assign(src->fMargins.get());
    }

    fCommands.clear();
    for (const auto& command : src->fCommands) {
        auto copy = Make<TUIAttributeCommand>();
        copy->Assign(command.get());
        fCommands.push_back(copy);
    }

    fBackground = src->fBackground;
    fBackgroundGetter = src->fBackgroundGetter;
    fForeground = src->fForeground;
    fForegroundGetter = src->fForegroundGetter;
    fHint = src->fHint;
    fWidth = src->fWidth;
    fHeight = src->fHeight;
    fAlignment = src->fAlignment;
}

// ---- tree ----

TUIAttribute* TUIAttribute::GetParentAttribute() const {
    // Goes up two steps: to the list that holds this attribute, then to the attribute that owns
    // the list. Null for an attribute in no list and for one in a top list that has no owner.
    TAttributes* list = Parent();
    return list ? dynamic_cast<TUIAttribute*>(list->Parent()) : nullptr;
}

std::int32_t TUIAttribute::Level() const {
    // The way up follows back pointers, which a member deleted from a list keeps: a list that
    // later becomes that member's own list leads back to it. The walk ends where it comes round.
    std::unordered_set<const TUIAttribute*> seen{this};
    // Counts owners on the way up. For C in B's list, with B in A's list and A in a top list, the
    // walk meets B and then A and gives 2; A itself gives 0.
    std::int32_t level = 0;
    for (TUIAttribute* p = GetParentAttribute(); p && seen.insert(p).second;
         p = p->GetParentAttribute())
        ++level;
    return level;
}

void TUIAttribute::Delete() {
    // The temporary reference keeps this attribute alive until the list's Delete has returned,
    // even if the list held the last other one. An attribute in no list is left alone.
    if (TAttributes* list = Parent()) list->Delete(Ref<IAttribute>(this));
}

bool TUIAttribute::HasHandlers() const {
    // Only stored functions and stored lists are looked at, so asking runs no script; a list that
    // a getter has yet to answer is not searched, but the getter itself already counts.
    if (fReadOnlyGetter || fVisibleGetter || fEnabledGetter || fPossibleValuesGetter ||
        fSubAttributesGetter || fValueGetter || fValueSetter || fClick || fDoubleClick ||
        fButtonClick || fKeyDown || !fCommands.empty() || fBackgroundGetter || fForegroundGetter)
        return true;
    if (fAttributes && fAttributes->HasHandlers()) return true;
    return fSubAttributes && fSubAttributes->HasHandlers();
}

void TUIAttribute::Expand(bool recursive) {
    // The recursion goes on below an attribute that is already expanded, which merely reports
    // nothing. It follows the stored sub-attributes only: no getter is run to find more, and the
    // members of fAttributes are not touched.
    SetExpanded(true);
    if (!recursive || !fSubAttributes) return;
    for (std::int32_t i = 0; i < fSubAttributes->Count(); ++i)
        if (TUIAttribute* a = fSubAttributes->Element(i)) a->Expand(true);
}

void TUIAttribute::Collapse(bool recursive) {
    SetExpanded(false);
    if (!recursive || !fSubAttributes) return;
    for (std::int32_t i = 0; i < fSubAttributes->Count(); ++i)
        if (TUIAttribute* a = fSubAttributes->Element(i)) a->Collapse(true);
}

void TUIAttribute::Invalidate(bool withChildren) {
    // Computed values can change with no setter called, and reading them reports nothing. These
    // reports go out without comparing anything, so that listeners can read the value and both
    // flags again.
    Report(kAttributeValueChanged);
    Report(kUIAttributeVisibleChanged);
    Report(kUIAttributeEnabledChanged);
    if (!withChildren) return;
    for (TUIAttributes* list : {fAttributes.get(), fSubAttributes.get()}) {
        if (!list) continue;
        for (std::int32_t i = 0; i < list->Count(); ++i)
            if (TUIAttribute* a = list->Element(i)) a->Invalidate(true);
    }
}

// ---- list ----

TUIAttributes::TUIAttributes(const std::vector<Ref<TUIAttribute>>& attributes) {
    // Members go through Add, so a list built this way obeys the same nesting check as one filled
    // later.
    for (const auto& a : attributes) Add(Ref<IAttribute>(a.get()));
}

void TUIAttributes::IsModified(bool value) {
    TAttributes::IsModified(value);
    // Clearing the mark concerns this list alone; only setting it travels outwards.
    if (!value) return;
    // Up the enclosing lists one by one; back pointers kept by deleted members may lead round
    // (see Level), so each list is marked once.
    std::unordered_set<const TAttributes*> marked{this};
    for (TAttributes* list = this;;) {
        TAttribute* owner = list->Parent();
        TAttributes* outer = owner ? owner->Parent() : nullptr;
        if (!outer || !marked.insert(outer).second) return;
        // Only layout lists pass the mark on; this loop does it for them.
        if (!dynamic_cast<TUIAttributes*>(outer)) return outer->IsModified(true);
        // The qualified call runs the base version only. A virtual call would start this upward
        // walk again from the outer list and lose the protection of the marked set.
        outer->TAttributes::IsModified(true);
        list = outer;
    }
}

Ref<IAttribute> TUIAttributes::Add(const Ref<IAttribute>& attribute) {
    // Looks for this list beneath the new attribute. If A owns list L, adding A to L finds L among
    // A's lists and raises before the base class changes anything. A null attribute or one of
    // another class goes straight to the base.
    if (TUIAttribute* a = AsLayoutAttribute(attribute);
        a && TUIAttribute::Below(a, nullptr, nullptr, this))
        throw Exception(kAttributeInsideItself);
    return TAttributes::Add(attribute);
}

void TUIAttributes::Set(std::int32_t index, const Ref<IAttribute>& attribute) {
    // Checked before the replacement, so a refused attribute leaves the old member at its index.
    if (TUIAttribute* a = AsLayoutAttribute(attribute);
        a && TUIAttribute::Below(a, nullptr, nullptr, this))
        throw Exception(kAttributeInsideItself);
    TAttributes::Set(index, attribute);
}

TUIAttribute* TUIAttributes::Find(const std::function<bool(TUIAttribute*)>& test) {
    // Depth first and in order: an attribute is tested before its own lists, and its attributes
    // before its sub-attributes. Unlike Below and HasHandlers, this asks GetSubAttributes, so it
    // can run script functions, replace stored lists and raise whatever a getter raises. The local
    // references keep a list alive while the test runs on its members.
    for (std::int32_t i = 0; i < Count(); ++i) {
        TUIAttribute* a = Element(i);
        if (!a) continue;
        if (test(a)) return a;
        if (Ref<TUIAttributes> children = a->GetAttributes())
            if (TUIAttribute* found = children->Find(test)) return found;
        if (Ref<TUIAttributes> sub = a->GetSubAttributes())
            if (TUIAttribute* found = sub->Find(test)) return found;
    }
    return nullptr;
}

Ref<TUIAttributes> TUIAttributes::CallAttributesGetter(Tv8Callable* function, Tv8Object* subject) {
    Variant result = function->CallAsFunction<Variant>(subject, SubjectVariant(subject));
    // An Attributes object or a plain array of attributes, read as the layout reader reads a
    // list, with the session of the getter's own context.
    Ref<TUIAttributes> list;
    // The conversion is tried first; only an answer that is no list is examined for being a
    // promise. Anything else unreadable gives null, which GetSubAttributes takes as having no
    // sub-attributes.
    if (TUIAttributes::IsAttributesObject(function->js_session(), result, list)) return list;
    if (IsPromise(result)) throw Exception(u"Attributes getter cannot return a promise.");
    return nullptr;
}

TUIAttribute* TUIAttributes::Element(std::int32_t index) const {
    // The cast is needed only because the item accessor is not const; nothing is changed. Members
    // of another class come back as null, so callers must test the result even for a valid index.
    auto* self = const_cast<TUIAttributes*>(this);
    return dynamic_cast<TUIAttribute*>(self->_Items(index));
}

bool TUIAttributes::HasHandlers() const {
    auto* self = const_cast<TUIAttributes*>(this);
    for (std::int32_t i = 0; i < self->Count(); ++i)
        if (TUIAttribute* a = Element(i); a && a->HasHandlers()) return true;
    return false;
}

}  // namespace qz
