/*
 * Registers an enum and three classes with the type information and binds each published name to
 * its member, so that generic code can walk a TKitchenSink without knowing its layout. Each
 * Describe lists the properties of one class and adds what the C++ type alone can't say: defaults,
 * date kinds and storage conditions. The constructor creates the nested objects, so the object
 * properties point at something from the start.
 */
#include "tests/support/KitchenSink.h"

namespace qz::test {

// The texts follow the order of the enumerators: clBlue has the value 2 and takes the third text.
QZ_DEFINE_ENUM_TYPE(TColour, "clRed", "clGreen", "clBlue")

QZ_DEFINE_CLASSINFO(TSinkChild, TPersistent);
QZ_DEFINE_CLASSINFO(TSinkItem, TQzCollectionItem);
QZ_DEFINE_CLASSINFO(TKitchenSink, TQzPersistent);

void TSinkChild::Describe(ClassBuilder<TSinkChild>& b) {
    b.Prop("Caption", &TSinkChild::Caption);
    b.Prop("Weight", &TSinkChild::Weight);
}

void TSinkItem::Describe(ClassBuilder<TSinkItem>& b) {
    b.Prop("Name", &TSinkItem::Name);
    b.Prop("Value", &TSinkItem::Value);
}

// A null source or one of another class fails the cast and copies neither member; the base call
// runs in either case.
void TSinkItem::Assign(const TPersistent* source) {
    if (auto* s = dynamic_cast<const TSinkItem*>(source)) {
        Name = s->Name;
        Value = s->Value;
    }
    TQzCollectionItem::Assign(source);
}

// Members initialise in declaration order, so Items receives `this` before Blob and Lines are
// constructed.
TKitchenSink::TKitchenSink()
    : Child(Make<TSinkChild>()),
      Items(std::make_unique<TQzCollection<TSinkItem>>(this)),
      Blob(std::make_unique<TMemoryStream>()),
      Lines(std::make_unique<TStringList>()) {}

void TKitchenSink::Describe(ClassBuilder<TKitchenSink>& b) {
    b.Prop("I8", &TKitchenSink::I8);
    b.Prop("U8", &TKitchenSink::U8);
    b.Prop("I16", &TKitchenSink::I16);
    b.Prop("U16", &TKitchenSink::U16);
    b.Prop("I32", &TKitchenSink::I32);
    // Repeats the member's initialiser in the header; the two must change together.
    b.Prop("I32Def", &TKitchenSink::I32Def).Default(7);
    b.Prop("Card", &TKitchenSink::Card);
    b.Prop("Ch", &TKitchenSink::Ch);
    b.Prop("WCh", &TKitchenSink::WCh);
    b.Prop("Flag", &TKitchenSink::Flag);
    b.Prop("FlagDefTrue", &TKitchenSink::FlagDefTrue).Default(1);
    b.Prop("Colour", &TKitchenSink::Colour).Default(0);
    b.Prop("Colours", &TKitchenSink::Colours);
    b.Prop("I64", &TKitchenSink::I64);
    b.Prop("U64", &TKitchenSink::U64);
    b.Prop("Sgl", &TKitchenSink::Sgl);
    b.Prop("Dbl", &TKitchenSink::Dbl);
    // When is a plain double like Dbl; only the explicit type marks it as a date-time.
    b.Prop("When", &TKitchenSink::When).Type(TypeInfoDateTime());
    b.Prop("Day", &TKitchenSink::Day).Type(TypeInfoDate());
    b.Prop("NoDate", &TKitchenSink::NoDate).Type(TypeInfoDateTime());
    b.Prop("Ansi", &TKitchenSink::Ansi);
    b.Prop("WideText", &TKitchenSink::WideText).Type(TypeInfoWideString());
    b.Prop("Text", &TKitchenSink::Text);
    // Decided per object: an empty Note or "hidden" is not stored, "abc" is.
    b.Prop("Note", &TKitchenSink::Note).Stored(&TKitchenSink::IsNoteStored);
    b.Prop("NeverStored", &TKitchenSink::NeverStored).Stored(false);
    b.Prop("Any", &TKitchenSink::Any);
    b.Prop("Tags", &TKitchenSink::Tags);
    b.Prop("Child", &TKitchenSink::Child);
    b.Prop("Items", &TKitchenSink::Items);
    b.Prop("Blob", &TKitchenSink::Blob);
    b.Prop("Lines", &TKitchenSink::Lines);
}

}  // namespace qz::test
