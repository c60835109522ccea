/*
 * Holds the font and style values that layouts and views build on, writes them out as script text
 * and lists font names for a designer. A font makes its style on demand in GetStyle, through the
 * virtual NewStyle so that a derived font can supply its own kind. SetStyle copies flags into the
 * font's own style object instead of sharing the source's.
 */
#include "Client/Applications/UIFont.h"

#include "Client/Applications/JsText.h"
#include "Client/Applications/UIAttributeValue.h"

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIFontStyle, Tv8Object);
QZ_DEFINE_CLASSINFO(TUIFont, Tv8Object);

void TUIFontStyle::Describe(ClassBuilder<TUIFontStyle>& b) {
    b.Prop("Bold", &TUIFontStyle::GetBold, &TUIFontStyle::SetBold);
    b.Prop("Italic", &TUIFontStyle::GetItalic, &TUIFontStyle::SetItalic);
    b.Prop("Underline", &TUIFontStyle::GetUnderline, &TUIFontStyle::SetUnderline);
    b.Prop("Strikeout", &TUIFontStyle::GetStrikeout, &TUIFontStyle::SetStrikeout);
}

void TUIFontStyle::Assign(const TUIFontStyle* source) {
    _bold = source && source->_bold;
    _italic = source && source->_italic;
    _underline = source && source->_underline;
    _strikeout = source && source->_strikeout;
}

bool TUIFontStyle::IsFontStyleObject(const TSessionHandle& session, const Variant& value,
                                     Ref<TUIFontStyle>& style) {
    // A native style comes back as the same object, so changing the result also changes the value
    // passed in.
    if (TUIFontStyle* native = TTypeHelper::VariantAsObject<TUIFontStyle>(value)) {
        style = Ref<TUIFontStyle>(native);
        return true;
    }
    auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(value);
    if (!object || object->_v8_type != V8_TYPE_OBJECT_INTERNAL) return false;
    const Variant bold = object->Get<Variant>(u"bold");
    const Variant italic = object->Get<Variant>(u"italic");
    const Variant underline = object->Get<Variant>(u"underline");
    const Variant strikeout = object->Get<Variant>(u"strikethrough");
    // One property is enough: { italic: true } leaves the other three empty, passes this test and
    // gives a style with italic set and the rest false. With none of the four, `style` is left
    // untouched.
    if (bold.IsEmpty() && italic.IsEmpty() && underline.IsEmpty() && strikeout.IsEmpty())
        return false;
    TSessionBase* s = session.TryGet();
    auto made = Make<TUIFontStyle>(s ? s->_js_context : nullptr, nullptr);
    made->SetBold(V2Bool(bold, false));
    made->SetItalic(V2Bool(italic, false));
    made->SetUnderline(V2Bool(underline, false));
    made->SetStrikeout(V2Bool(strikeout, false));
    style = made;
    return true;
}

void TUIFont::Describe(ClassBuilder<TUIFont>& b) {
    b.Prop("Name", &TUIFont::GetName, &TUIFont::SetName);
    b.Prop("Size", &TUIFont::GetSize, &TUIFont::SetSize);
    b.Prop("Style", &TUIFont::PublishedStyle);
}

// GetStyle's temporary reference ends here, but _style holds its own count, so the raw pointer
// stays valid until the font drops its style.
TUIFontStyle* TUIFont::PublishedStyle() const {
    // Reading a property never fails for want of the object behind it.
    return const_cast<TUIFont*>(this)->GetStyle().get();
}

Ref<TUIFontStyle> TUIFont::NewStyle() {
    return Make<TUIFontStyle>(js_context(), nullptr, this);
}

Ref<TUIFontStyle> TUIFont::GetStyle() {
    if (!_style) _style = NewStyle();
    return _style;
}

void TUIFont::SetStyle(const TUIFontStyle* style) {
    if (!style) {
        // Others holding the old style keep that object; the next GetStyle makes a new one.
        _style.reset();
        return;
    }
    GetStyle()->Assign(style);
}

void TUIFont::Assign(const TUIFont* source) {
    if (!source) {
        _name = u"Tahoma";
        _size = 10;
        _style.reset();
        return;
    }
    _name = source->_name;
    _size = source->_size;
    SetStyle(source->_style.get());
}

// Tahoma at size 10 with italic and underline gives style: { italic: true, underline: true }; with
// no flags set either, the result is empty. Size 0 is left out like 10. GetStyle may create the
// style object, so the method is not const.
String TUIFont::JavascriptProperites() {
    String result;
    auto append = [&result](const String& part) {
        if (!result.empty()) result += u", ";
        result += part;
    };
    const String name = GetName();
    if (!name.empty() && !SameText(name, u"Tahoma")) {
        append(u"name: " + JsQuoted(name));
    }
    const std::int32_t size = GetSize();
    if (size != 0 && size != 10) append(u"size: " + IntToStr(size));
    Ref<TUIFontStyle> style = GetStyle();
    String flags;
    auto flag = [&flags](bool set, const char16_t* text) {
        if (!set) return;
        if (!flags.empty()) flags += u", ";
        flags += text;
    };
    flag(style->GetBold(), u"bold: true");
    flag(style->GetItalic(), u"italic: true");
    flag(style->GetUnderline(), u"underline: true");
    flag(style->GetStrikeout(), u"strikethrough: true");
    if (!flags.empty()) append(u"style: { " + flags + u" }");
    return result;
}

Ref<TUIAttributeValues> FontNameChoices(const std::vector<String>& fonts) {
    auto values = Make<TUIAttributeValues>();
    values->Add(Variant(String()), u"Default(Parent Font)");
    for (const String& font : fonts) {
        const std::size_t first = font.find_first_not_of(u'@');
        // A name made of "@" alone has no other character to start from; substr(npos) would throw,
        // so the name becomes empty.
        const String name = first == String::npos ? String() : font.substr(first);
        values->Add(Variant(name), name);
    }
    return values;
}

// Callers get the same list object, so a change made through one result shows in the others.
Ref<TUIAttributeValues> ProcessFontNameChoices(const std::vector<String>& fonts) {
    // Kept to the end of the process, never destroyed with the other statics.
    static auto* choices = new Ref<TUIAttributeValues>(FontNameChoices(fonts));
    return *choices;
}

}  // namespace qz
