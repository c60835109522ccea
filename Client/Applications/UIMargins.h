// The four margins of a view or layout element, each a TUISize. Script-visible ("Margins").
// Used on the main thread only.
#pragma once

#include "Client/Applications/UISize.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/V8Object.h"

namespace qz {

template <class T>
class TClassTemplateT;

class TUIMargins : public Tv8Object {
    QZ_CLASSINFO(TUIMargins)
  public:
    // Script face (UIScriptClasses.cpp).
    static void DescribeScript(TClassTemplateT<TUIMargins>& c);
    // Published: Left, Top, Right, Bottom (variants).
    static void Describe(ClassBuilder<TUIMargins>& b);

    TUIMargins() = default;
    TUIMargins(Tv8Context* jsContext, Handle jsInstance) : Tv8Object(jsContext, jsInstance) {}

    // A side in its script form; an unset side reads as 0.
    virtual Variant GetBottom() const { return SideValue(__bottom); }
    virtual Variant GetLeft() const { return SideValue(__left); }
    virtual Variant GetRight() const { return SideValue(__right); }
    virtual Variant GetTop() const { return SideValue(__top); }
    // TUISize::Set on the side; an invalid value raises and leaves the side unchanged.
    virtual void SetBottom(const Variant& value) { __bottom.Set(value); }
    virtual void SetLeft(const Variant& value) { __left.Set(value); }
    virtual void SetRight(const Variant& value) { __right.Set(value); }
    virtual void SetTop(const Variant& value) { __top.Set(value); }
    // Copies all four sides; none changes nothing.
    virtual void Assign(const TUIMargins* source);

    TUISize& _Left() { return __left; }
    TUISize& _Top() { return __top; }
    TUISize& _Right() { return __right; }
    TUISize& _Bottom() { return __bottom; }

    // Margins with every side unset, shared by everyone who needs "no margins"; made on first
    // use without a script context and kept to the end of the program. Not to be changed.
    static TUIMargins* Empty();

    // Native margins; or any plain script object, whose "left", "top", "right", "bottom" with a
    // value are set in that order, as new margins in the session's script context.
    static bool IsMarginsObject(const TSessionHandle& session, const Variant& value,
                                Ref<TUIMargins>& margins);

  private:
    static Variant SideValue(const TUISize& side);

    TUISize __left;
    TUISize __top;
    TUISize __right;
    TUISize __bottom;
};

}  // namespace qz
