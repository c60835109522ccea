// Fonts and font styles of views and attribute layouts. Both are script-visible ("Font",
// "FontStyle"); the view-bound kinds derive from them. Used on the main thread only.
#pragma once

#include <vector>

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

template <class T>
class TClassTemplateT;

class TUIFont;

class TUIFontStyle : public Tv8Object {
    QZ_CLASSINFO(TUIFontStyle)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUIFontStyle>& c);
    // Published: Bold, Italic, Underline, Strikeout.
    static void Describe(ClassBuilder<TUIFontStyle>& b);

    TUIFontStyle() = default;
    // Bound to a script context and wrapper (neither owned). `font` is the owning font, which
    // only the view-bound kind uses; it is not kept here.
    TUIFontStyle(Tv8Context* jsContext, Handle jsInstance, TUIFont* font = nullptr)
        : Tv8Object(jsContext, jsInstance) {}

    virtual bool GetBold() const { return _bold; }
    virtual bool GetItalic() const { return _italic; }
    virtual bool GetUnderline() const { return _underline; }
    virtual bool GetStrikeout() const { return _strikeout; }
    virtual void SetBold(bool value) { _bold = value; }
    virtual void SetItalic(bool value) { _italic = value; }
    virtual void SetStrikeout(bool value) { _strikeout = value; }
    virtual void SetUnderline(bool value) { _underline = value; }

    // Copies the four flags of `source`, or clears them for none; the setters are not called.
    void Assign(const TUIFontStyle* source);

    // Whether `value` is a font style: a native style (given back as it is), or a script object
    // with at least one of "bold", "italic", "underline", "strikethrough" (given back as a new
    // style in the session's script context). The script-object form needs the script engine
    // binding's session; with a null session only native styles are recognised.
    static bool IsFontStyleObject(const TSessionHandle& session, const Variant& value,
                                  Ref<TUIFontStyle>& style);

  protected:
    bool _bold = false;
    bool _italic = false;
    bool _underline = false;
    bool _strikeout = false;
};

class TUIFont : public Tv8Object {
    QZ_CLASSINFO(TUIFont)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUIFont>& c);
    // Published: Name, Size.
    static void Describe(ClassBuilder<TUIFont>& b);

    TUIFont() = default;
    TUIFont(Tv8Context* jsContext, Handle jsInstance) : Tv8Object(jsContext, jsInstance) {}

    virtual String GetName() const { return _name; }
    virtual std::int32_t GetSize() const { return _size; }
    virtual void SetName(const String& value) { _name = value; }
    virtual void SetSize(std::int32_t value) { _size = value; }
    // With a style, its flags are copied into this font's style (made when missing); with
    // none, the font drops its style.
    virtual void SetStyle(const TUIFontStyle* style);
    // The font's style, made in the font's script context on first need.
    Ref<TUIFontStyle> GetStyle();
    // The style when the font has one, else null; makes nothing.
    TUIFontStyle* StoredStyle() const { return _style.get(); }
    // The style as published ("Style"): made on first read like GetStyle.
    TUIFontStyle* PublishedStyle() const;

    // Copies name, size and style of `source`; none gives "Tahoma", 10 and no style. Writes the
    // fields directly.
    void Assign(const TUIFont* source);

    // The font as the inside of a script object literal, leaving out default values:
    // name: 'Arial', size: 12, style: { bold: true }
    String JavascriptProperites();

    // A native font; or a plain script object with "name", "size" or "style", as a new font in
    // the session's script context.
    static bool IsFontObject(const TSessionHandle& session, const Variant& value,
                             Ref<TUIFont>& font);

  protected:
    // Makes the style object of this font; the view-bound kind makes its own.
    virtual Ref<TUIFontStyle> NewStyle();

    String _name = u"Tahoma";
    std::int32_t _size = 10;
    Ref<TUIFontStyle> _style;
};

class TUIAttributeValues;

// The possible values of a font's name for a designer: first the empty value labelled
// "Default(Parent Font)", then each font name with its leading "@" characters removed, in list
// order (duplicates this makes stay).
Ref<TUIAttributeValues> FontNameChoices(const std::vector<String>& fonts);
// The same list built once per process from the first font list given, and kept for the rest of
// the process even when the fonts change. Main thread only.
Ref<TUIAttributeValues> ProcessFontNameChoices(const std::vector<String>& fonts);

}  // namespace qz
