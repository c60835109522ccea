// The free elements of a layout: panel, sheet, space, button, image and horizontal split. Each
// sets its kind, adds a few presentation properties and copies them in Assign. Children of a
// panel, pages of a sheet and parts of a split are the element's Attributes list.
#pragma once

#include "Client/Applications/UIAttribute.h"

namespace qz {

class TUIAttributePanel : public TUIAttribute {
    QZ_CLASSINFO(TUIAttributePanel)
  public:
    // Header and border shown; the caption is the label.
    explicit TUIAttributePanel(const String& caption = String());
    Ref<TAttribute> NewInstance() const override;
    void Assign(const Ref<IAttribute>& source) override;
    String JavascriptProperites() override;
    String JavascriptCode() override;

    bool GetHeader() const { return fHeader; }
    void SetHeader(bool value);  // code 12
    String GetHeaderBackground() const { return fHeaderBackground; }
    void SetHeaderBackground(const String& value);  // code 12
    bool GetBorder() const { return fBorder; }
    void SetBorder(bool value);  // code 12
    String GetBorderColor() const { return fBorderColor; }
    void SetBorderColor(const String& value);  // code 12

  private:
    bool fHeader = true;
    String fHeaderBackground;
    bool fBorder = true;
    String fBorderColor;
};

class TUIAttributeSheet : public TUIAttribute {
    QZ_CLASSINFO(TUIAttributeSheet)
  public:
    TUIAttributeSheet();
    // The pages become the sheet's attributes, owned by it.
    explicit TUIAttributeSheet(const Ref<TUIAttributes>& pages);
    Ref<TAttribute> NewInstance() const override;
    void Assign(const Ref<IAttribute>& source) override;
    String JavascriptProperites() override;
    String JavascriptCode() override;

    std::int32_t GetActivePage() const { return fActivePage; }
    void SetActivePage(std::int32_t value) { fActivePage = value; }
    String GetBorderColor() const { return fBorderColor; }
    void SetBorderColor(const String& value);  // code 12

  private:
    std::int32_t fActivePage = 0;
    String fBorderColor;
};

class TUIAttributeSpace : public TUIAttribute {
    QZ_CLASSINFO(TUIAttributeSpace)
  public:
    explicit TUIAttributeSpace(const String& name = String());
    Ref<TAttribute> NewInstance() const override;
    String JavascriptCode() override;
};

class TUIAttributeButton : public TUIAttribute {
    QZ_CLASSINFO(TUIAttributeButton)
  public:
    TUIAttributeButton();
    Ref<TAttribute> NewInstance() const override;
    void Assign(const Ref<IAttribute>& source) override;
    String JavascriptProperites() override;
    String JavascriptCode() override;

    String GetIcon() const { return fIcon; }
    void SetIcon(const String& value);  // code 23

  private:
    String fIcon;
};

// How an image's value is to be read.
enum TUIImageKind : std::int32_t { ikBinary = 0, ikBase64 = 1, ikFile = 2, ikUrl = 3, ikIcon = 4 };

class TUIAttributeImage : public TUIAttribute {
    QZ_CLASSINFO(TUIAttributeImage)
  public:
    // The image is the attribute's value (typed by it); image kind Icon.
    explicit TUIAttributeImage(const Variant& image = Variant());
    Ref<TAttribute> NewInstance() const override;
    void Assign(const Ref<IAttribute>& source) override;
    String JavascriptProperites() override;
    String JavascriptCode() override;

    Variant GetImage() { return GetValue(); }
    void SetImage(const Variant& value) { SetValue(value); }
    std::int32_t GetImageKind() const { return fImageKind; }
    void SetImageKind(std::int32_t value);  // code 4
    bool GetProportional() const { return fProportional; }
    void SetProportional(bool value);  // code 12
    bool GetStretch() const { return fStretch; }
    void SetStretch(bool value);  // code 12
    bool GetTransparent() const { return fTransparent; }
    void SetTransparent(bool value);  // code 12

  private:
    std::int32_t fImageKind = ikIcon;
    bool fProportional = false;
    bool fStretch = false;
    bool fTransparent = false;
};

class TUIAttributeHorizontalSplit : public TUIAttribute {
    QZ_CLASSINFO(TUIAttributeHorizontalSplit)
  public:
    TUIAttributeHorizontalSplit();
    // The parts become the split's attributes, owned by it.
    explicit TUIAttributeHorizontalSplit(const Ref<TUIAttributes>& parts);
    Ref<TAttribute> NewInstance() const override;
    String JavascriptCode() override;
};

}  // namespace qz
