/*
 * Implements the free layout elements on top of TUIAttribute. A constructor sets the kind,
 * NewInstance makes a blank element of the same class, and Assign copies the base part first and
 * then the element's own fields. Setters of presentation properties that report go through Change,
 * which stores a new value and then notifies through Report. Assign writes the fields directly and
 * so sends no report for them.
 */
#include "Client/Applications/UIAttributeKinds.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIAttributePanel, TUIAttribute);
QZ_DEFINE_CLASSINFO(TUIAttributeSheet, TUIAttribute);
QZ_DEFINE_CLASSINFO(TUIAttributeSpace, TUIAttribute);
QZ_DEFINE_CLASSINFO(TUIAttributeButton, TUIAttribute);
QZ_DEFINE_CLASSINFO(TUIAttributeImage, TUIAttribute);
QZ_DEFINE_CLASSINFO(TUIAttributeHorizontalSplit, TUIAttribute);

namespace {

// Stores a changed value and tells the attribute `code`.
template <class V>
void Change(TUIAttribute& a, V& field, const V& value, std::int32_t code) {
    // An equal value ends here without a report, so setting a property to what it already holds
    // causes no notification.
    if (field == value) return;
    // Stored before the report, so that whoever reacts to the code and reads the property back
    // gets the new value.
    field = value;
    a.Report(code);
}

}  // namespace

// ---- panel ----

TUIAttributePanel::TUIAttributePanel(const String& caption) {
    // The header and border fields already start as true, so the two setter calls below find no
    // difference and report nothing.
    fKind = akPanel;
    SetHeader(true);
    SetBorder(true);
    SetLabel(caption);
}

// Blank, with an empty caption; the state of this panel is not carried over, which is the task of
// Assign.
Ref<TAttribute> TUIAttributePanel::NewInstance() const {
    return Make<TUIAttributePanel>();
}

void TUIAttributePanel::Assign(const Ref<IAttribute>& source) {
    TUIAttribute::Assign(source);
    auto* src = dynamic_cast<TUIAttributePanel*>(source.get());
    // A source of another class still hands over its base part above; only the panel's own fields
    // are skipped.
    if (!src) return;
    fHeader = src->fHeader;
    fHeaderBackground = src->fHeaderBackground;
    fBorder = src->fBorder;
    fBorderColor = src->fBorderColor;
}

void TUIAttributePanel::SetHeader(bool value) {
    Change(*this, fHeader, value, kUIAttributeBackgroundChanged);
}
void TUIAttributePanel::SetHeaderBackground(const String& value) {
    Change(*this, fHeaderBackground, value, kUIAttributeBackgroundChanged);
}
void TUIAttributePanel::SetBorder(bool value) {
    Change(*this, fBorder, value, kUIAttributeBackgroundChanged);
}
void TUIAttributePanel::SetBorderColor(const String& value) {
    Change(*this, fBorderColor, value, kUIAttributeBackgroundChanged);
}

// ---- sheet ----

TUIAttributeSheet::TUIAttributeSheet() {
    fKind = akSheet;
}

// Delegates first, so that the kind is already akSheet when the pages are attached.
TUIAttributeSheet::TUIAttributeSheet(const Ref<TUIAttributes>& pages) : TUIAttributeSheet() {
    SetAttributes(pages);
}

Ref<TAttribute> TUIAttributeSheet::NewInstance() const {
    return Make<TUIAttributeSheet>();
}

void TUIAttributeSheet::Assign(const Ref<IAttribute>& source) {
    TUIAttribute::Assign(source);
    auto* src = dynamic_cast<TUIAttributeSheet*>(source.get());
    if (!src) return;
    fBorderColor = src->fBorderColor;
    // The page index is copied as it stands, with no check against the number of pages.
    fActivePage = src->fActivePage;
}

void TUIAttributeSheet::SetBorderColor(const String& value) {
    Change(*this, fBorderColor, value, kUIAttributeBackgroundChanged);
}

// ---- space ----

TUIAttributeSpace::TUIAttributeSpace(const String& name) {
    fKind = akSpace;
    SetName(name);
}

Ref<TAttribute> TUIAttributeSpace::NewInstance() const {
    return Make<TUIAttributeSpace>();
}

// ---- button ----

TUIAttributeButton::TUIAttributeButton() {
    fKind = akButton;
}

Ref<TAttribute> TUIAttributeButton::NewInstance() const {
    return Make<TUIAttributeButton>();
}

void TUIAttributeButton::Assign(const Ref<IAttribute>& source) {
    TUIAttribute::Assign(source);
    // Only another button has an icon to give; with any other source the present icon stays.
    if (auto* src = dynamic_cast<TUIAttributeButton*>(source.get())) fIcon = src->fIcon;
}

// Reports the icon code instead of the background code that the other presentation setters use, so
// a listener can tell the two apart.
void TUIAttributeButton::SetIcon(const String& value) {
    Change(*this, fIcon, value, kUIAttributeIconChanged);
}

// ---- image ----

TUIAttributeImage::TUIAttributeImage(const Variant& image) : TUIAttribute(String(), image) {
    fKind = akImage;
}

Ref<TAttribute> TUIAttributeImage::NewInstance() const {
    return Make<TUIAttributeImage>();
}

// The image itself travels with the base part, being the attribute's value; only the way to read
// and draw it is copied here.
void TUIAttributeImage::Assign(const Ref<IAttribute>& source) {
    TUIAttribute::Assign(source);
    auto* src = dynamic_cast<TUIAttributeImage*>(source.get());
    if (!src) return;
    fImageKind = src->fImageKind;
    fProportional = src->fProportional;
    fStretch = src->fStretch;
    fTransparent = src->fTransparent;
}

void TUIAttributeImage::SetImageKind(std::int32_t value) {
    // Reported as a value change, because the kind decides how the value is read: the same text
    // means something else as ikFile than as ikBase64.
    Change(*this, fImageKind, value, kAttributeValueChanged);
}
void TUIAttributeImage::SetProportional(bool value) {
    Change(*this, fProportional, value, kUIAttributeBackgroundChanged);
}
void TUIAttributeImage::SetStretch(bool value) {
    Change(*this, fStretch, value, kUIAttributeBackgroundChanged);
}
void TUIAttributeImage::SetTransparent(bool value) {
    Change(*this, fTransparent, value, kUIAttributeBackgroundChanged);
}

// ---- horizontal split ----

TUIAttributeHorizontalSplit::TUIAttributeHorizontalSplit() {
    fKind = akHorizontalSplit;
}

// As with the sheet, delegation sets the kind before the parts are attached.
TUIAttributeHorizontalSplit::TUIAttributeHorizontalSplit(const Ref<TUIAttributes>& parts)
    : TUIAttributeHorizontalSplit() {
    SetAttributes(parts);
}

Ref<TAttribute> TUIAttributeHorizontalSplit::NewInstance() const {
    return Make<TUIAttributeHorizontalSplit>();
}

}  // namespace qz
