// The layout script writer: attributes, lists and possible values as script text. The format
// is described in LayoutScript.md.
#include "Client/Applications/JsText.h"
#include "Client/Applications/UIAttributeKinds.h"
#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {
namespace {

// Goes around the brackets and between the lines in ListText. It is CR LF on every platform, so
// the written text doesn't change with the host.
const char16_t kLineBreak[] = u"\r\n";

// Joins items into the inside of an object literal. The separator depends on whether text_ is
// still empty, so callers add items in order and need not know which one is first: name "A"
// followed by a plain `border: false` gives `name: "A", border: false`.
class TItems {
  public:
    void Add(const String& key, const String& value) {
        if (!text_.empty()) text_ += u", ";
        text_ += key;
        text_ += u": ";
        text_ += value;
    }
    // Takes an item that is already complete, or a whole run of them: the kinds below pass the
    // full text of the base attribute through here.
    void Add(const String& item) {
        if (!text_.empty()) text_ += u", ";
        text_ += item;
    }
    const String& Text() const { return text_; }

  private:
    String text_;
};

// Asks the script function itself for its source, so a getter goes back into the script as code
// and not as the value it would return now.
String FunctionSource(Tv8Callable* f) {
    return Tv8ObjectHelper::Call<String>(f, u"toString");
}

// The array test comes first because the other two look at a single value's type. Boolean is ruled
// out by name, so True is not taken for a size.
bool IsNumber(const Variant& v) {
    return !v.IsArray() && VarTypeIsNumeric(v.VarType()) && v.BaseType() != varBoolean;
}

// A size or a margin side: a text quoted, a non-zero number as its text, else `otherwise`.
String SizeText(const Variant& v, const String& otherwise) {
    // Text is tried before numbers, so the text "0" comes back quoted while the number 0 gives
    // `otherwise`. With `otherwise` empty, 120 gives its number text, "50%" gives a quoted string,
    // and an empty text gives nothing.
    if (!v.IsArray() && v.IsText() && !V2Str(v).empty()) return JsQuoted(V2Str(v));
    if (IsNumber(v) && v.AsDouble() != 0) return JsValue(v);
    return otherwise;
}

// Maps a field type to its script item. Several types share one name (2, 3 and 4 all become
// Integer, 6 and 7 both Double), so the text does not keep which of them it was.
const char16_t* TypeItem(TFieldDataType type) {
    switch (static_cast<int>(type)) {
        case 1:
            return u"type: AttributeValueType.Boolean";
        case 2:
        case 3:
        case 4:
            return u"type: AttributeValueType.Integer";
        case 5:
            return u"type: AttributeValueType.Currency";
        case 6:
        case 7:
            return u"type: AttributeValueType.Double";
        case 9:
            return u"type: AttributeValueType.Date";
        case 10:
            return u"type: AttributeValueType.Time";
        case 11:
            return u"type: AttributeValueType.DateTime";
        case 14:
            return u"type: AttributeValueType.Password";
        case 15:
            return u"type: AttributeValueType.HyperLink";
        case 16:
            return u"type: AttributeValueType.Memo";
        case 17:
            return u"type: AttributeValueType.RichText";
        case 19:
            return u"type: AttributeValueType.Image";
        case 20:
            return u"type: AttributeValueType.Object";
        // A null result tells the caller to leave the type item out altogether.
        default:
            return nullptr;
    }
}

// A colour worth writing: set and not the host's default.
bool ColourWritten(const String& colour, const char16_t* default1, const char16_t* default2) {
    // The comparison ignores case. default2 may be null for a colour with a single default name,
    // but default1 must be given.
    return !colour.empty() && !SameText(colour, default1) &&
           !(default2 && SameText(colour, default2));
}

// A negative count is clamped to 0; cast to size_t as it is, it would ask for an enormous string.
String Indent(std::int32_t n) {
    return String(static_cast<std::size_t>(n > 0 ? n : 0), u' ');
}

// "[", the lines each behind `indent` blanks and joined by ", " and a line break, "]".
String ListText(const std::vector<String>& lines, std::int32_t indent) {
    // An empty list gives an empty string and not "[]". Callers test for that to drop the whole
    // item.
    if (lines.empty()) return String();
    String middle;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) {
            middle += u", ";
            middle += kLineBreak;
        }
        middle += Indent(indent) + lines[i];
    }
    // The closing bracket stands two blanks left of the lines. Lines A and B with indent 4 give
    // "[", then A and B each behind 4 blanks, then "]" behind 2.
    return u"[" + String(kLineBreak) + middle + kLineBreak + Indent(indent - 2) + u"]";
}

// A list without an owner is indented by 2; an owner at level 1 gives 2 + 2 * 1 = 4. Each level
// therefore moves its lines two blanks further in.
std::int32_t IndentOf(const TUIAttribute* owner) {
    return owner ? 2 + 2 * owner->Level() : 2;
}

// Empty text counts as blank too, since the search then finds nothing.
bool IsBlank(const String& text) {
    return text.find_first_not_of(u" \t\r\n") == String::npos;
}

bool HasElements(TUIAttributes* list) {
    return list && list->Count() > 0;
}

// The calls shared by panel and sheet: children as a second argument or, with sub-items, as
// the "attributes" item.
String ContainerCode(const String& cls, TUIAttribute& a, const String& p) {
    // Held in a Ref for the whole call, because the child list is both tested and written out.
    Ref<TUIAttributes> children = a.GetAttributes();
    if (HasElements(children.get())) {
        const String c = children->JavascriptCode();
        // Stored sub-attributes decide the form: with them the children become a named item inside
        // the braces, without them a second constructor argument.
        if (HasElements(a.StoredSubAttributes()))
            return u"new " + cls + u"( { " + p + u", attributes: " + c + u" } )";
        return u"new " + cls + u"( { " + p + u" }, " + c + u" )";
    }
    // The braces stay even when p is empty, unlike in SimpleCode.
    return u"new " + cls + u"( { " + p + u" } )";
}

// Space, button and image: no argument when there are no items.
String SimpleCode(const String& cls, const String& p) {
    if (IsBlank(p)) return u"new " + cls + u"()";
    return u"new " + cls + u"( { " + p + u" } )";
}

}  // namespace

// Builds the items shared by the kinds; panel, sheet, button and image call this first and add
// their own behind it. The order of the steps is the order in the text. Values equal to their
// default are left out, so an untouched attribute yields a short text or an empty one.
String TUIAttribute::JavascriptProperites() {
    TItems items;
    if (!GetName().empty()) items.Add(u"name", JsQuoted(GetName()));
    const String label = GetLabel();
    // For a field, fShowLabel alone decides, so even an empty label is written when it is shown.
    // Panel and button use the key caption and space uses text, each only when the label is not
    // empty. Other kinds get no label item.
    if (fKind == akField) {
        if (fShowLabel) items.Add(u"label", JsQuoted(label, u'`'));
    } else if (fKind == akPanel || fKind == akButton) {
        if (!label.empty()) items.Add(u"caption", JsQuoted(label, u'`'));
    } else if (fKind == akSpace) {
        if (!label.empty()) items.Add(u"text", JsQuoted(label, u'`'));
    }
    // SizeText gets an empty fallback here, so a width that is set to the number 0 still writes
    // nothing.
    if (VarHasValue(fLabelWidth)) {
        const String size = SizeText(fLabelWidth, String());
        if (!size.empty()) items.Add(u"labelWidth", size);
    }
    if (const char16_t* type = TypeItem(GetType())) items.Add(type);
    if (VarHasValue(fDefaultValue)) items.Add(u"defaultValue", JsValue(fDefaultValue));
    if (!fFormatDisplay.empty()) items.Add(u"formatDisplay", JsQuoted(fFormatDisplay));
    if (!fFormatEdit.empty()) items.Add(u"formatEdit", JsQuoted(fFormatEdit));
    // A getter wins over the fixed flag. The flag is written only when it differs from the
    // default: visible and enabled default to true, readOnly to false. The same order holds for
    // the next two properties.
    if (fVisibleGetter)
        items.Add(u"visible", FunctionSource(fVisibleGetter.get()));
    else if (!fVisible)
        items.Add(u"visible: false");
    if (fEnabledGetter)
        items.Add(u"enabled", FunctionSource(fEnabledGetter.get()));
    else if (!fEnabled)
        items.Add(u"enabled: false");
    if (fReadOnlyGetter)
        items.Add(u"readOnly", FunctionSource(fReadOnlyGetter.get()));
    else if (fReadOnly)
        items.Add(u"readOnly: true");
    if (!fHint.empty()) items.Add(u"hint", JsQuoted(fHint));
    // Only 1 and 2 produce an item; another alignment value leaves the text without one.
    if (fAlignment == 1) items.Add(u"alignment: Alignment.Right");
    if (fAlignment == 2) items.Add(u"alignment: Alignment.Center");
    // As with the flags, a getter function takes the place of the fixed colour, and the default
    // colour name is not written.
    if (fBackgroundGetter)
        items.Add(u"background", FunctionSource(fBackgroundGetter.get()));
    else if (ColourWritten(fBackground, u"Transparent", nullptr))
        items.Add(u"background", JsQuoted(fBackground));
    if (fForegroundGetter)
        items.Add(u"foreground", FunctionSource(fForegroundGetter.get()));
    else if (ColourWritten(fForeground, u"WindowText", nullptr))
        items.Add(u"foreground", JsQuoted(fForeground));
    if (VarHasValue(fWidth)) {
        const String size = SizeText(fWidth, String());
        if (!size.empty()) items.Add(u"width", size);
    }
    if (VarHasValue(fHeight)) {
        const String size = SizeText(fHeight, String());
        if (!size.empty()) items.Add(u"height", size);
    }
    {
        Ref<TUIMargins> m = GetMargins();
        // An unset side becomes "0" and not an empty text, so the four can be compared as text and
        // put straight into the object form.
        const String sides[4] = {SizeText(m->GetLeft(), u"0"), SizeText(m->GetTop(), u"0"),
                                 SizeText(m->GetRight(), u"0"), SizeText(m->GetBottom(), u"0")};
        const bool allZero =
            sides[0] == u"0" && sides[1] == u"0" && sides[2] == u"0" && sides[3] == u"0";
        // Four equal sides shrink to one value: 4, 4, 4, 4 gives `margins: 4`, while 4, 0, 4, 0
        // gives the object with all four sides named. All zeros write nothing.
        if (!allZero) {
            if (sides[0] == sides[1] && sides[1] == sides[2] && sides[2] == sides[3])
                items.Add(u"margins", sides[0]);
            else
                items.Add(u"margins", u"{ left: " + sides[0] + u", top: " + sides[1] +
                                          u", right: " + sides[2] + u", bottom: " + sides[3] +
                                          u" }");
        }
    }
    // The expanded item is written only together with sub-attributes, so fExpanded leaves no trace
    // on an attribute whose list is missing or empty.
    if (fSubAttributesGetter) {
        items.Add(u"subattributes", FunctionSource(fSubAttributesGetter.get()));
        if (fExpanded) items.Add(u"expanded: true");
    } else if (fSubAttributes) {
        const String list = fSubAttributes->JavascriptCode();
        if (!list.empty()) {
            items.Add(u"subattributes", list);
            if (fExpanded) items.Add(u"expanded: true");
        }
    }
    {
        // The font writes its own items; an empty text means there is nothing to put in braces.
        const String font = GetFont()->JavascriptProperites();
        if (!font.empty()) items.Add(u"font: { " + font + u" }");
    }
    // A getter for the possible values replaces the stored list, which is then not written even if
    // it has entries.
    if (fPossibleValuesGetter) {
        items.Add(u"values", FunctionSource(fPossibleValuesGetter.get()));
    } else if (fPossibleValues) {
        const String list = fPossibleValues->JavascriptCode();
        if (!list.empty()) items.Add(u"values", list);
    }
    if (fValueGetter) items.Add(u"value", FunctionSource(fValueGetter.get()));
    if (fValueSetter) items.Add(u"setValue", FunctionSource(fValueSetter.get()));
    return items.Text();
}

// The braces are written even without items; there is no argument-free form for a plain attribute.
String TUIAttribute::JavascriptCode() {
    return u"new Attribute( { " + JavascriptProperites() + u" } )";
}

// Recursive: each element's code may hold further lists, written by this same method. Null
// elements are skipped and leave no empty line.
String TUIAttributes::JavascriptCode() {
    std::vector<String> lines;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (TUIAttribute* a = Element(i)) lines.push_back(a->JavascriptCode());
    // The parent need not be an attribute. The cast then gives null and IndentOf falls back to 2,
    // as for a top list.
    return ListText(lines, IndentOf(dynamic_cast<TUIAttribute*>(Parent())));
}

String TUIAttributeValues::JavascriptCode() const {
    std::vector<String> lines;
    // Entries are used without a null test, so fList must not hold null.
    for (const auto& v : fList) lines.push_back(v->JavascriptCode());
    return ListText(lines, IndentOf(fParent));
}

// The three arguments go by position, so an empty label or icon is still written as an empty
// quoted string; leaving one out would shift the next.
String TUIAttributeValue::JavascriptCode() const {
    const String value = JsValue(fValue);
    return u"new AttributeValue( " + value + u", " + JsQuoted(fLabel) + u", " + JsQuoted(fIcon) +
           u" )";
}

// ---- kinds ----

String TUIAttributePanel::JavascriptProperites() {
    // The base text goes in as a single item, and an empty one is skipped. Border and header are
    // written only when switched off. Each colour has two default names, and either one suppresses
    // its item.
    TItems items;
    const String base = TUIAttribute::JavascriptProperites();
    if (!base.empty()) items.Add(base);
    if (!fBorder) items.Add(u"border: false");
    if (ColourWritten(fBorderColor, u"BtnShadow", u"DarkGrey"))
        items.Add(u"borderColor", JsQuoted(fBorderColor));
    if (!fHeader) items.Add(u"header: false");
    if (ColourWritten(fHeaderBackground, u"BtnFace", u"LightGrey"))
        items.Add(u"headerBackground", JsQuoted(fHeaderBackground));
    return items.Text();
}

// Passes this class's own properties, so the border and header items stand inside the same braces
// as the shared ones.
String TUIAttributePanel::JavascriptCode() {
    return ContainerCode(u"AttributePanel", *this, JavascriptProperites());
}

String TUIAttributeSheet::JavascriptProperites() {
    // Page 0 is the default and is not written, nor is a negative index.
    TItems items;
    const String base = TUIAttribute::JavascriptProperites();
    if (!base.empty()) items.Add(base);
    // Written under the key the reader takes, so the shown page survives a round trip.
    if (fActivePage > 0) items.Add(u"activePageIndex", IntToStr(fActivePage));
    if (ColourWritten(fBorderColor, u"BtnShadow", u"DarkGrey"))
        items.Add(u"borderColor", JsQuoted(fBorderColor));
    return items.Text();
}

String TUIAttributeSheet::JavascriptCode() {
    return ContainerCode(u"AttributeSheet", *this, JavascriptProperites());
}

String TUIAttributeSpace::JavascriptCode() {
    return SimpleCode(u"AttributeSpace", JavascriptProperites());
}

// Icon and shortcut follow the shared items, where the label has already been written as caption.
String TUIAttributeButton::JavascriptProperites() {
    TItems items;
    const String base = TUIAttribute::JavascriptProperites();
    if (!base.empty()) items.Add(base);
    if (!fIcon.empty()) items.Add(u"icon", JsQuoted(fIcon));
    if (!GetShortcut().empty()) items.Add(u"shortcut", JsQuoted(GetShortcut()));
    return items.Text();
}

String TUIAttributeButton::JavascriptCode() {
    return SimpleCode(u"AttributeButton", JavascriptProperites());
}

String TUIAttributeImage::JavascriptProperites() {
    // Scripts have no global naming the image kinds, so the kind is written as its number (the
    // name follows in a comment for the reader of the text).
    static const char16_t* const kKinds[] = {
        u"imageKind: 0 /* Binary */", u"imageKind: 1 /* Base64 */", u"imageKind: 2 /* File */",
        u"imageKind: 3 /* Url */", u"imageKind: 4 /* Icon */"};
    TItems items;
    const String base = TUIAttribute::JavascriptProperites();
    if (!base.empty()) items.Add(base);
    // The range test keeps the index inside the five-entry table; a kind outside it gets no
    // imageKind item.
    if (fImageKind >= 0 && fImageKind <= 4) items.Add(kKinds[fImageKind]);
    // The qualified call reads the base attribute's value and bypasses any override in the image
    // class.
    const Variant image = TUIAttribute::GetValue();
    if (VarHasValue(image)) {
        // Base64, url and icon values go out unchanged as quoted text. A binary image has no
        // branch here, so its content is not written.
        if (fImageKind == ikBase64 || fImageKind == ikUrl || fImageKind == ikIcon) {
            items.Add(u"image", JsQuoted(V2Str(image)));
        } else if (fImageKind == ikFile) {
            // Backslashes become slashes, so C:\a\b.png is written as C:/a/b.png and needs no
            // escaping in the script string.
            String path = V2Str(image);
            for (char16_t& c : path)
                if (c == u'\\') c = u'/';
            items.Add(u"image", JsQuoted(path));
        }
    }
    if (fProportional) items.Add(u"proportional: true");
    if (fStretch) items.Add(u"stretch: true");
    if (fTransparent) items.Add(u"transparent: true");
    return items.Text();
}

String TUIAttributeImage::JavascriptCode() {
    return SimpleCode(u"AttributeImage", JavascriptProperites());
}

// Differs from ContainerCode when there are no items: the child list then becomes the first and
// only argument, and with no children either, the call has no argument at all.
String TUIAttributeHorizontalSplit::JavascriptCode() {
    const String p = JavascriptProperites();
    Ref<TUIAttributes> children = GetAttributes();
    const bool hasChildren = HasElements(children.get());
    if (IsBlank(p)) {
        if (hasChildren)
            return u"new AttributeHorizontalSplit( " + children->JavascriptCode() + u" )";
        return u"new AttributeHorizontalSplit()";
    }
    if (!hasChildren) return u"new AttributeHorizontalSplit( { " + p + u" } )";
    // With items present the rule is the one in ContainerCode: stored sub-attributes move the
    // children into the braces.
    if (HasElements(StoredSubAttributes()))
        return u"new AttributeHorizontalSplit( { " + p + u", attributes: " +
               children->JavascriptCode() + u" } )";
    return u"new AttributeHorizontalSplit( { " + p + u" }, " + children->JavascriptCode() + u" )";
}

}  // namespace qz
