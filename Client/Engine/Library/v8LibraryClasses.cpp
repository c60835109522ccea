// Engine library: class templates, their members and interceptors, and the script
// objects of native objects.
#include <algorithm>
#include <exception>
#include <string>

#include "Client/Engine/Library/v8Internal.h"

namespace qz {
namespace lib {
namespace {

// What the `info` of a property entry point points to: the receiver and where the answer goes.
struct TPropertyInfo {
    // In PropertyGet and PropertySet this is the `this` of the accessor call; in the named and
    // indexed interceptors it is the holder.
    v8::Local<v8::Object> self;
    // Set only by the getters. It stays null for setters, deletes, enumerations and length
    // queries, and v8_property_value_set then refuses with an error.
    v8::ReturnValue<v8::Value>* value = nullptr;
    // Set only by NamedEnum. v8_property_enums_set refuses when it is null.
    v8::ReturnValue<v8::Array>* names = nullptr;
};

// The cast is unchecked, and Method, StaticMethod and Construct pass a v8::FunctionCallbackInfo
// through the same opaque type. So the v8_property_* functions that read `info` may be called only
// with the one a property entry point received, and only until that entry point returns, because
// the struct lives on the callback's stack.
const TPropertyInfo& PropertyInfo(Tv8CallbackInfo info) {
    return *static_cast<const TPropertyInfo*>(info);
}

// Both casts are unchecked: T must be exactly the type whose address was wrapped when the callback
// was registered. The engine keeps only the raw address, so the data record must outlive every
// template and function made from it.
template <class T>
T* DataOf(v8::Local<v8::Value> data) {
    return static_cast<T*>(data.As<v8::External>()->Value());
}

// The native side's data for the context that is running now, or null when that context has no
// record. Each entry point receives this value next to its own `_data`.
void* ContextData(v8::Isolate* isolate) {
    Tv8ContextRec* rec = FindContext(isolate, isolate->GetCurrentContext());
    return rec ? rec->data : nullptr;
}

// Constructing a std::u16string from a null pointer is undefined, so a null name becomes empty
// text here.
std::u16string Text(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

// Only schedules the exception. Native code goes on after this call, so callers must return to the
// engine without doing further script work.
void ThrowTypeError(v8::Isolate* isolate, const std::u16string& text) {
    ThrowText(isolate, V8_ERROR_TYPE, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
}

// Entry points are expected to catch their own exceptions; one that escapes must not unwind
// through the engine's frames, so it becomes a script Error here.
template <class F>
void Guard(v8::Isolate* isolate, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        ThrowTextUtf8(isolate, V8_ERROR, e.what());
    } catch (...) {
        isolate->ThrowException(v8::Exception::Error(ToV8(isolate, u"Unknown native error")));
    }
}

// The receiver's native object; throws "Illegal invocation" (as the engine does for a receiver
// of the wrong class) when there is none.
void* Receiver(v8::Isolate* isolate, v8::Local<v8::Object> self) {
    void* native = NativeObjectOf(self);
    if (!native) ThrowTypeError(isolate, u"Illegal invocation");
    return native;
}

// ---- Script objects of native objects ----------------------------------------------------

void OnCollectedSecondPass(const v8::WeakCallbackInfo<TObjectRec>& info) {
    TObjectRec* rec = info.GetParameter();
    void* native = rec->native;
    Tv8ObjectFreeFunc free = rec->free;
    delete rec;
    if (native && free) free(native);
}

// First pass of a collection. The engine requires the weak handle to be reset here and allows no
// other calls into it, so the native object is not freed yet: the record only moves from its
// context's set to its isolate's collected list, where GiveBack can find it.
void OnCollected(const v8::WeakCallbackInfo<TObjectRec>& info) {
    TObjectRec* rec = info.GetParameter();
    rec->value.Reset();
    // Leaving the set keeps ReleaseObjects from handling this record a second time if the context
    // goes away before the second pass.
    if (rec->context) {
        rec->context->objects.erase(rec);
        rec->context = nullptr;
    }
    // Until the second pass, the native object still names this (now empty) handle.
    if (rec->isolateRec) rec->isolateRec->collected.push_back(rec);
    info.SetSecondPassCallback(OnCollectedSecondPass);
}

// A native object that v8_object_new hands to the class's constructor instead of asking `_new`.
struct TAdoption {
    // The existing native object that will sit behind the new script object.
    void* native;
    TClassTemplateClassData* classData;  // the class the object was made for (may be null)
    // Null for a loose object, whose native side is then never freed from here.
    Tv8ObjectFreeFunc free;
    // Keeps Construct from making the handle weak, so the handle itself holds the script object
    // alive.
    bool strong;
    // Filled in by Construct. If it is still null after the call, no native constructor took the
    // object.
    TObjectRec* made = nullptr;
};

// Points to a variable on the stack of v8_object_new while that function runs a constructor, and
// is null otherwise. It carries the native object past the engine, since NewInstance is called
// without arguments.
thread_local TAdoption* g_adoption = nullptr;

// True when the native constructor of `classData` belongs to the class `wanted` or one of its
// ancestors (a class derived in script reaches its native ancestor through super()).
bool Adopts(const TClassTemplateClassData* wanted, const TClassTemplateClassData* classData) {
    // With no class named, the first native constructor that runs takes the object.
    if (!wanted) return true;
    // Walks from the wanted class up through `_base`. If Dog has the base Animal and Dog is
    // wanted, the constructors of Dog and Animal both match, while that of an unrelated Cat does
    // not.
    for (const TClassTemplateClassData* c = wanted; c; c = c->_base)
        if (c == classData) return true;
    return false;
}

// Runs for `new` in a script, for super() from a class derived in script, and for v8_object_new.
// The native object comes either from a pending adoption or from `_new`; after that both paths
// share the same linking of script object, record and context.
void Construct(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* classData = DataOf<TClassTemplateClassData>(info.Data());
    const std::u16string name = Text(classData->_name);
    if (!info.IsConstructCall()) {
        ThrowTypeError(isolate, u"Class constructor " + name + u" cannot be invoked without 'new'");
        return;
    }
    v8::Local<v8::Object> self = info.This();
    // Slot 0 is where the native pointer goes, so a receiver without internal fields cannot be
    // served.
    if (self->InternalFieldCount() < 1) {
        ThrowTypeError(isolate, u"Illegal constructor");
        return;
    }
    Tv8ContextRec* rec = FindContext(isolate, isolate->GetCurrentContext());
    TAdoption* adoption = g_adoption;
    // Only the local copy is dropped. A script constructor may create objects of other classes
    // before it reaches super(), and the pending adoption has to survive those for the constructor
    // it is meant for.
    if (adoption && !Adopts(adoption->classData, classData)) adoption = nullptr;
    // An adoption is used once. Were it left in place, a later `new` of the same class inside the
    // running constructor would receive the same native object.
    if (adoption) g_adoption = nullptr;

    // The record is made before the native object because `_new` receives it as the handle of the
    // script object. Until the linking at the end it is in no list, so the failing paths can
    // simply delete it.
    auto* made = new TObjectRec(isolate, self);
    void* native = nullptr;
    Tv8ObjectFreeFunc free = classData->_free;
    bool strong = false;
    if (adoption) {
        native = adoption->native;
        free = adoption->free;
        strong = adoption->strong;
        // Tells v8_object_new that the object was taken, and gives it the handle to return.
        adoption->made = made;
    } else if (!classData->_new) {
        delete made;
        ThrowTypeError(isolate, name + u" cannot be created by scripts");
        return;
    } else {
        // The class the script named: a class derived in script passes its own name.
        std::u16string className = name;
        // For `class B extends A {}`, `new B()` reaches this constructor with B as new.target, so
        // `_new` is given "B". An anonymous derived class has an empty name and leaves "A" in
        // place.
        v8::Local<v8::Value> target = info.NewTarget();
        if (target->IsFunction()) {
            std::u16string own = FromV8(isolate, target.As<v8::Function>()->GetName());
            if (!own.empty()) className = own;
        }
        Guard(isolate, [&] {
            native = classData->_new(made, &info, className.c_str(), ContextData(isolate),
                                     classData->_data);
        });
        // Null means that `_new` declined or threw. The internal field is still unset then, so
        // NativeObjectOf gives null for this object and a method called on it throws "Illegal
        // invocation".
        if (!native) {
            delete made;
            return;
        }
    }
    // From here on NativeObjectOf finds the native object, and with it every method, accessor and
    // interceptor.
    self->SetInternalField(0, v8::External::New(isolate, native));
    made->native = native;
    made->free = free;
    made->context = rec;
    // The record remembers the isolate separately because OnCollected clears `context` but still
    // needs the list of collected records.
    made->isolateRec = rec ? rec->owner : nullptr;
    // Membership in this set is what lets ReleaseObjects reach objects that were never collected.
    if (rec) rec->objects.insert(made);
    // Done last, once the record is complete: a weak handle lets the collector take the object and
    // hand this record to OnCollected.
    if (!strong) made->MakeWeak(true);
}

// ---- Members -------------------------------------------------------------------------------

void Method(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* function = DataOf<Tv8FunctionData>(info.Data());
    void* native = Receiver(isolate, info.This());
    // Receiver has already thrown when `native` is null. A function without an entry point does
    // nothing, and the script gets undefined.
    if (!native || !function->_func) return;
    Tv8ObjectFunc entry = AsObjectFunc(function->_func);
    Guard(isolate, [&] { entry(native, &info, ContextData(isolate), function->_data); });
}

// No receiver is looked up, so a static method works whatever `this` is, even when detached from
// its class.
void StaticMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* function = DataOf<Tv8FunctionData>(info.Data());
    if (!function->_func) return;
    Guard(isolate, [&] { function->_func(&info, ContextData(isolate), function->_data); });
}

void PropertyGet(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplatePropertyData>(info.Data());
    void* native = Receiver(isolate, info.This());
    if (!native) return;
    // A local copy whose address goes into the property info, so v8_property_value_set can write
    // the answer during the call. If the native getter sets nothing, the script reads undefined.
    v8::ReturnValue<v8::Value> result = info.GetReturnValue();
    TPropertyInfo p{info.This(), &result};
    Guard(isolate, [&] { property->_get(native, &p, ContextData(isolate), property->_data); });
}

void PropertySet(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplatePropertyData>(info.Data());
    void* native = Receiver(isolate, info.This());
    if (!native) return;
    // No result slot is given: a setter has nothing to return.
    TPropertyInfo p{info.This()};
    // This handle lives on the stack, so the native setter may use it only during the call.
    Tv8HandleRec value(isolate, info[0]);
    Guard(isolate,
          [&] { property->_set(native, &p, &value, ContextData(isolate), property->_data); });
}

void StaticPropertyGet(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateStaticPropertyData>(info.Data());
    v8::ReturnValue<v8::Value> result = info.GetReturnValue();
    TPropertyInfo p{info.This(), &result};
    Guard(isolate, [&] { property->_get(&p, ContextData(isolate), property->_data); });
}

void StaticPropertySet(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateStaticPropertyData>(info.Data());
    TPropertyInfo p{info.This()};
    Tv8HandleRec value(isolate, info[0]);
    Guard(isolate, [&] { property->_set(&p, &value, ContextData(isolate), property->_data); });
}

// Named and indexed interceptors: the object is the holder (the instance of the class).

void NamedGet(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateNamedPropertyData>(info.Data());
    void* native = NativeObjectOf(info.Holder());
    // Interceptors return quietly instead of throwing. With no answer set, the engine carries on
    // with its ordinary lookup, so an object without a native side behaves like a plain one.
    if (!native) return;
    const std::u16string text = FromV8(isolate, name);
    // Setting this value is what marks the read as intercepted. If the native side leaves it
    // unset, the engine treats the name as not handled.
    v8::ReturnValue<v8::Value> result = info.GetReturnValue();
    TPropertyInfo p{info.Holder(), &result};
    Guard(isolate,
          [&] { property->_get(native, text.c_str(), &p, ContextData(isolate), property->_data); });
}

void NamedSet(v8::Local<v8::Name> name, v8::Local<v8::Value> value,
              const v8::PropertyCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateNamedPropertyData>(info.Data());
    void* native = NativeObjectOf(info.Holder());
    if (!native) return;
    const std::u16string text = FromV8(isolate, name);
    TPropertyInfo p{info.Holder()};
    Tv8HandleRec assigned(isolate, value);
    Guard(isolate, [&] {
        property->_set(native, text.c_str(), &p, &assigned, ContextData(isolate), property->_data);
    });
    info.GetReturnValue().Set(value);  // the native side took the value: no own property
}

// Passes a slot for names instead of one for a value; the native side fills it through
// v8_property_enums_set.
void NamedEnum(const v8::PropertyCallbackInfo<v8::Array>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateNamedPropertyData>(info.Data());
    void* native = NativeObjectOf(info.Holder());
    if (!native) return;
    v8::ReturnValue<v8::Array> names = info.GetReturnValue();
    TPropertyInfo p{info.Holder(), nullptr, &names};
    Guard(isolate, [&] { property->_enum(native, &p, ContextData(isolate), property->_data); });
}

// Script indices are unsigned 32-bit while the native side takes signed ones. 2147483647 passes;
// 2147483648 would turn negative in the cast, so it is refused and the engine treats it as an
// ordinary property.
bool IndexFits(std::uint32_t index) {
    return index <= static_cast<std::uint32_t>(INT32_MAX);
}

void IndexedGet(std::uint32_t index, const v8::PropertyCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateIndexedPropertyData>(info.Data());
    void* native = NativeObjectOf(info.Holder());
    if (!native || !IndexFits(index)) return;
    v8::ReturnValue<v8::Value> result = info.GetReturnValue();
    TPropertyInfo p{info.Holder(), &result};
    Guard(isolate, [&] {
        property->_get(native, static_cast<std::int32_t>(index), &p, ContextData(isolate),
                       property->_data);
    });
}

void IndexedSet(std::uint32_t index, v8::Local<v8::Value> value,
                const v8::PropertyCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateIndexedPropertyData>(info.Data());
    void* native = NativeObjectOf(info.Holder());
    if (!native || !IndexFits(index)) return;
    TPropertyInfo p{info.Holder()};
    Tv8HandleRec assigned(isolate, value);
    Guard(isolate, [&] {
        property->_set(native, static_cast<std::int32_t>(index), &p, &assigned,
                       ContextData(isolate), property->_data);
    });
    // As with named properties, a set return value means the write was handled, so the engine does
    // not store an element of its own.
    info.GetReturnValue().Set(value);
}

void IndexedDelete(std::uint32_t index, const v8::PropertyCallbackInfo<v8::Boolean>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateIndexedPropertyData>(info.Data());
    void* native = NativeObjectOf(info.Holder());
    if (!native || !IndexFits(index)) return;
    TPropertyInfo p{info.Holder()};
    Guard(isolate, [&] {
        property->_delete(native, static_cast<std::int32_t>(index), &p, ContextData(isolate),
                          property->_data);
    });
    // Marks the delete as handled, and `true` is the result that the script's `delete` expression
    // sees.
    info.GetReturnValue().Set(true);
}

// Shared by the `length` accessor and the index enumeration, so the two agree. The count stays 0
// if the native callback throws, and a negative answer such as -1 is also turned into 0, because
// it becomes an array size in IndexedEnum.
std::int32_t Length(v8::Isolate* isolate, TClassTemplateIndexedPropertyData* property, void* native,
                    v8::Local<v8::Object> self) {
    std::int32_t count = 0;
    TPropertyInfo p{self};
    Guard(isolate,
          [&] { count = property->_length(native, &p, ContextData(isolate), property->_data); });
    return count < 0 ? 0 : count;
}

// Lists the indices from the length alone: a length of 3 gives [0, 1, 2], without asking the
// native side whether each element exists.
void IndexedEnum(const v8::PropertyCallbackInfo<v8::Array>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateIndexedPropertyData>(info.Data());
    void* native = NativeObjectOf(info.Holder());
    if (!native) return;
    const std::int32_t count = Length(isolate, property, native, info.Holder());
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> indices = v8::Array::New(isolate, count);
    for (std::int32_t i = 0; i < count; ++i)
        if (indices->Set(context, static_cast<std::uint32_t>(i), v8::Integer::New(isolate, i))
                .IsNothing())
            return;
    info.GetReturnValue().Set(indices);
}

void IndexedLength(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* property = DataOf<TClassTemplateIndexedPropertyData>(info.Data());
    void* native = Receiver(isolate, info.This());
    if (!native) return;
    info.GetReturnValue().Set(Length(isolate, property, native, info.This()));
}

v8::PropertyAttribute Hidden(bool hidden) {
    return hidden ? v8::DontEnum : v8::None;
}

// Makes the function behind a method or accessor. With a receiver class, the signature has the
// engine itself reject a `this` that was not made from that class or one inheriting from it,
// before the callback casts the native pointer. Static members pass an empty class and accept any
// receiver. kThrow keeps `new` from being used on a member.
v8::Local<v8::FunctionTemplate> Member(v8::Isolate* isolate, v8::FunctionCallback callback,
                                       void* data, v8::Local<v8::FunctionTemplate> receiverClass) {
    v8::Local<v8::Signature> signature;
    if (!receiverClass.IsEmpty()) signature = v8::Signature::New(isolate, receiverClass);
    return v8::FunctionTemplate::New(isolate, callback, v8::External::New(isolate, data), signature,
                                     0, v8::ConstructorBehavior::kThrow);
}

}  // namespace

// Accepts any value and gives null for an empty handle, a primitive, an object without internal
// fields, or one whose slot 0 was never filled with an external. It does not check which class the
// object belongs to; the signatures made in Member do that for methods and accessors.
void* NativeObjectOf(v8::Local<v8::Value> value) {
    if (value.IsEmpty() || !value->IsObject()) return nullptr;
    v8::Local<v8::Object> object = value.As<v8::Object>();
    if (object->InternalFieldCount() < 1) return nullptr;
    v8::Local<v8::Value> field = object->GetInternalField(0);
    return field->IsExternal() ? field.As<v8::External>()->Value() : nullptr;
}

void ReleaseObjects(Tv8ContextRec* rec) {
    // Takes the first record afresh each round instead of iterating, since freeing a native object
    // may change the set and invalidate an iterator.
    while (!rec->objects.empty()) {
        TObjectRec* object = *rec->objects.begin();
        rec->objects.erase(rec->objects.begin());
        object->context = nullptr;
        // Resetting the handle also cancels its weak callback, so OnCollected cannot arrive later
        // with a record that is deleted below.
        object->value.Reset();
        void* native = object->native;
        Tv8ObjectFreeFunc free = object->free;
        object->native = nullptr;
        // An object the script side does not own keeps its (now empty) handle: its native side
        // may still hold it, and forget it after the isolate has gone, so the record no longer
        // names the isolate.
        object->isolateRec = nullptr;
        if (free) {
            delete object;
            if (native) free(native);
        }
    }
}

}  // namespace lib

void TObjectRec::MakeWeak(bool weak) {
    // An empty handle, left by OnCollected or ReleaseObjects, has no object to watch, and SetWeak
    // must not be called on it.
    if (value.IsEmpty()) return;
    if (weak)
        value.SetWeak(this, &lib::OnCollected, v8::WeakCallbackType::kParameter);
    else
        value.ClearWeak();
}

using namespace lib;

bool v8_handle_gone(Tv8Handle handle) {
    return Gone(handle);
}

namespace lib {

namespace {

// Takes `rec` out of its isolate's list of collected records and gives its native object back.
void GiveBack(TObjectRec* rec) {
    if (Tv8IsolateRec* owner = rec->isolateRec) {
        auto& list = owner->collected;
        list.erase(std::remove(list.begin(), list.end(), rec), list.end());
    }
    // The record itself stays for the engine's second pass, which then finds nothing to give
    // back.
    rec->isolateRec = nullptr;
    void* native = rec->native;
    Tv8ObjectFreeFunc free = rec->free;
    // Cleared before the call, so that neither the second pass nor a re-entrant call made by
    // `free` can free the object again.
    rec->native = nullptr;
    if (native && free) free(native);
}

}  // namespace

void GiveBackAllCollected(Tv8IsolateRec* owner) {
    // One at a time from the list itself: giving an object back may free others, which may
    // collect garbage and run the engine's second passes of the records still listed (each of
    // which leaves the list and frees its record).
    while (!owner->collected.empty()) GiveBack(owner->collected.back());
}

}  // namespace lib

// Lets a caller get one native object freed now, after its script object was collected, without
// waiting for the second pass. A handle that is not in the collected list is ignored.
void v8_object_give_back_collected(Tv8Isolate owner, Tv8Handle handle) {
    if (!owner || !handle) return;
    v8::Locker locker(owner->isolate);
    // Only the record asked for: the others wait for the engine's own task, so that no other
    // native object is freed in the middle of the caller's work.
    const auto& list = owner->collected;
    // The handle is only compared, never dereferenced. The cast turns each record into its base
    // type, so that like pointers are compared.
    const auto at = std::find_if(list.begin(), list.end(), [&](TObjectRec* rec) {
        return static_cast<Tv8HandleRec*>(rec) == handle;
    });
    if (at != list.end()) GiveBack(*at);
}

// ---- Class templates ------------------------------------------------------------------------

Tv8ClassTemplate v8_class_template_new(Tv8Isolate owner, TClassTemplateClassData* classData) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    v8::Local<v8::FunctionTemplate> constructor =
        v8::FunctionTemplate::New(isolate, Construct, v8::External::New(isolate, classData));
    constructor->SetClassName(ToV8(isolate, classData->_name));
    // Gives every instance the one slot in which Construct stores the native object.
    constructor->InstanceTemplate()->SetInternalFieldCount(1);
    auto* t = new Tv8ClassTemplateRec;
    t->tmpl.Reset(isolate, constructor);
    return t;
}

// Does nothing if either class is null. As with every change to a template, this must happen
// before the child's constructor is first made in a context, since the engine does not support
// changing a template already in use.
void v8_class_template_inherit(Tv8Isolate owner, Tv8ClassTemplate child, Tv8ClassTemplate parent) {
    if (!child || !parent) return;
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    child->tmpl.Get(isolate)->Inherit(parent->tmpl.Get(isolate));
}

void v8_class_template_method(Tv8Isolate owner, Tv8ClassTemplate classTemplate,
                              Tv8FunctionData* function, bool hidden) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    v8::Local<v8::FunctionTemplate> cls = classTemplate->tmpl.Get(isolate);
    // Methods sit on the prototype, so instances and derived classes share them. Passing `cls`
    // ties the function to receivers of this class.
    cls->PrototypeTemplate()->Set(ToV8(isolate, function->_name),
                                  Member(isolate, Method, function, cls), Hidden(hidden));
}

void v8_class_template_static_method(Tv8Isolate owner, Tv8ClassTemplate classTemplate,
                                     Tv8FunctionData* function, bool hidden) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    classTemplate->tmpl.Get(isolate)->Set(
        ToV8(isolate, function->_name),
        Member(isolate, StaticMethod, function, v8::Local<v8::FunctionTemplate>()), Hidden(hidden));
}

void v8_class_template_property(Tv8Isolate owner, Tv8ClassTemplate classTemplate,
                                TClassTemplatePropertyData* property, bool hidden) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    v8::Local<v8::FunctionTemplate> cls = classTemplate->tmpl.Get(isolate);
    // A missing callback leaves its template empty. Without a setter the property is read-only: an
    // assignment is ignored in sloppy code and throws a TypeError in strict code.
    v8::Local<v8::FunctionTemplate> getter, setter;
    if (property->_get) getter = Member(isolate, PropertyGet, property, cls);
    if (property->_set) setter = Member(isolate, PropertySet, property, cls);
    cls->PrototypeTemplate()->SetAccessorProperty(ToV8(isolate, property->_name), getter, setter,
                                                  Hidden(hidden));
}

void v8_class_template_static_property(Tv8Isolate owner, Tv8ClassTemplate classTemplate,
                                       TClassTemplateStaticPropertyData* property) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    v8::Local<v8::FunctionTemplate> getter, setter;
    if (property->_get)
        getter = Member(isolate, StaticPropertyGet, property, v8::Local<v8::FunctionTemplate>());
    if (property->_set)
        setter = Member(isolate, StaticPropertySet, property, v8::Local<v8::FunctionTemplate>());
    // Set on the constructor itself, not on its prototype, so the property is read through the
    // class and not through an instance.
    classTemplate->tmpl.Get(isolate)->SetAccessorProperty(ToV8(isolate, property->_name), getter,
                                                          setter);
}

void v8_class_template_named_property(Tv8Isolate owner, Tv8ClassTemplate classTemplate,
                                      TClassTemplateNamedPropertyData* property) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    // Members of the object and its class win; symbols are never intercepted.
    const auto flags = static_cast<v8::PropertyHandlerFlags>(
        static_cast<int>(v8::PropertyHandlerFlags::kNonMasking) |
        static_cast<int>(v8::PropertyHandlerFlags::kOnlyInterceptStrings));
    // Only the callbacks the class has are installed; a null one leaves that operation to the
    // engine. No query or delete callback is given for names.
    classTemplate->tmpl.Get(isolate)->InstanceTemplate()->SetHandler(
        v8::NamedPropertyHandlerConfiguration(property->_get ? NamedGet : nullptr,
                                              property->_set ? NamedSet : nullptr, nullptr, nullptr,
                                              property->_enum ? NamedEnum : nullptr,
                                              v8::External::New(isolate, property), flags));
}

void v8_class_template_indexed_property(Tv8Isolate owner, Tv8ClassTemplate classTemplate,
                                        TClassTemplateIndexedPropertyData* property) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    v8::Local<v8::FunctionTemplate> cls = classTemplate->tmpl.Get(isolate);
    cls->InstanceTemplate()->SetHandler(v8::IndexedPropertyHandlerConfiguration(
        property->_get ? IndexedGet : nullptr, property->_set ? IndexedSet : nullptr, nullptr,
        property->_delete ? IndexedDelete : nullptr, property->_length ? IndexedEnum : nullptr,
        v8::External::New(isolate, property)));
    // Without a length callback the object answers single indices, but has no `length`, no
    // iteration and no enumeration of indices.
    if (property->_length) {
        v8::Local<v8::ObjectTemplate> prototype = cls->PrototypeTemplate();
        prototype->SetAccessorProperty(ToV8(isolate, u"length"),
                                       Member(isolate, IndexedLength, property, cls),
                                       v8::Local<v8::FunctionTemplate>(), v8::DontEnum);
        // Lists iterate like arrays (for..of, spreading).
        if (property->_get)
            prototype->SetIntrinsicDataProperty(v8::Symbol::GetIterator(isolate),
                                                v8::kArrayProto_values, v8::DontEnum);
    }
}

void v8_class_template_const(Tv8Isolate owner, Tv8ClassTemplate classTemplate, const char16_t* name,
                             const Tv8Value* value) {
    if (!value) return;
    const std::int32_t type = value->_v8VType;
    const bool plain = (type >= V8_TYPE_NONE && type <= V8_TYPE_DOUBLE) ||
                       type == V8_TYPE_STRING_PTR || type == V8_TYPE_STRING_UTF8_PTR ||
                       type == V8_TYPE_STRING || type == V8_TYPE_STRING_UTF8;
    // The ranges above are checked first so that an object, array or other complex cell never
    // reaches ReadCell, which is called here with an empty context.
    if (!plain) return;  // templates hold only primitive values
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    // A value that cannot be converted is dropped along with its exception, and the class simply
    // lacks that constant.
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> v;
    // Plain values need no context to be made.
    if (!ReadCell(isolate, v8::Local<v8::Context>(), value).ToLocal(&v)) return;
    v8::Local<v8::FunctionTemplate> cls = classTemplate->tmpl.Get(isolate);
    const auto attributes = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
    v8::Local<v8::String> key = ToV8(isolate, name);
    // The constant goes on both the constructor and the prototype, so scripts can read it through
    // the class as well as through an instance. It can be neither reassigned nor deleted.
    cls->Set(key, v, attributes);
    cls->PrototypeTemplate()->Set(key, v, attributes);
}

namespace {

// The getter of a lazy class property of the global: makes the class's constructor in the
// context that reads it; the engine then turns the property into a plain data property.
void GlobalClassGetter(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* tmpl = DataOf<v8::Global<v8::FunctionTemplate>>(info.Data());
    v8::Local<v8::Function> constructor;
    // The engine keeps one function per template and context, so a class exported under two names
    // gives the same constructor for both. If making it fails, no value is set and the exception
    // stays pending.
    if (tmpl->Get(isolate)->GetFunction(isolate->GetCurrentContext()).ToLocal(&constructor))
        info.GetReturnValue().Set(constructor);
}

}  // namespace

void v8_global_add_class(Tv8Isolate owner, Tv8ObjectTemplate globalTemplate, const char16_t* name,
                         Tv8ClassTemplate classTemplate) {
    v8::Isolate* isolate = owner->isolate;
    v8::HandleScope scope(isolate);
    // A context makes a class's constructor (with its prototype and every member) only when a
    // script first reads the global: a context has many classes and a script uses a few. The
    // property looks and behaves like the plain data property it becomes on that first read
    // (writable, enumerable, configurable; an assignment replaces it).
    // One entry per template, however often the classes are exported.
    const v8::Local<v8::FunctionTemplate> tmpl = classTemplate->tmpl.Get(isolate);
    // The getter's data is the address of this entry, not the template itself. Each entry sits
    // behind a unique_ptr, so its address stays the same when the vector grows.
    v8::Global<v8::FunctionTemplate>* entry = nullptr;
    for (const auto& e : owner->globalClasses)
        if (e->Get(isolate) == tmpl) entry = e.get();
    if (!entry) {
        owner->globalClasses.push_back(
            std::make_unique<v8::Global<v8::FunctionTemplate>>(isolate, tmpl));
        entry = owner->globalClasses.back().get();
    }
    // Reading it has no side effect a script could see, so a front end's side-effect-free
    // evaluations (DevTools' previews) read it as they read any data property.
    globalTemplate->tmpl.Get(isolate)->SetLazyDataProperty(
        ToV8(isolate, name), GlobalClassGetter, v8::External::New(isolate, entry), v8::None,
        v8::SideEffectType::kHasNoSideEffect);
}

// ---- Property callbacks -------------------------------------------------------------------

char16_t* v8_property_this_get(Tv8Isolate owner, Tv8ContextHandle context, Tv8CallbackInfo info,
                               Tv8Value* cell) {
    // A null context means the one running now; the other property functions here follow the same
    // rule.
    v8::Isolate* isolate = owner->isolate;
    v8::Local<v8::Context> c =
        context ? context->context.Get(isolate) : isolate->GetCurrentContext();
    return FillCell(isolate, c, PropertyInfo(info).self, cell);
}

char16_t* v8_property_value_get(Tv8Isolate owner, Tv8ContextHandle context, Tv8CallbackInfo,
                                Tv8Handle value, Tv8Value* cell) {
    v8::Isolate* isolate = owner->isolate;
    v8::Local<v8::Context> c =
        context ? context->context.Get(isolate) : isolate->GetCurrentContext();
    return FillCell(isolate, c, Get(isolate, value), cell);
}

char16_t* v8_property_value_set(Tv8Isolate owner, Tv8ContextHandle context, Tv8CallbackInfo info,
                                const Tv8Value* cell) {
    v8::Isolate* isolate = owner->isolate;
    const TPropertyInfo& p = PropertyInfo(info);
    // Reached when the call comes from a setter, delete, enumeration or length callback.
    if (!p.value) return NewError(u"The property access takes no value");
    v8::Local<v8::Context> c =
        context ? context->context.Get(isolate) : isolate->GetCurrentContext();
    // Declared before the conversion so that its failure can be both reported to the native caller
    // as text and passed on to the script.
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> v;
    if (!ReadCell(isolate, c, cell).ToLocal(&v)) {
        // The script gets the refusal, not an undefined it would take for the value.
        char16_t* error = NewError(isolate, tryCatch.Exception());
        tryCatch.ReThrow();
        return error;
    }
    p.value->Set(v);
    return nullptr;
}

char16_t* v8_property_enums_set(Tv8Isolate owner, Tv8ContextHandle context, Tv8CallbackInfo info,
                                const char16_t* const* names, std::int32_t count) {
    v8::Isolate* isolate = owner->isolate;
    const TPropertyInfo& p = PropertyInfo(info);
    if (!p.names) return NewError(u"The property access takes no names");
    v8::Local<v8::Context> c =
        context ? context->context.Get(isolate) : isolate->GetCurrentContext();
    // A null list or a count of zero or less gives an empty array, which still replaces the
    // answer, so the object lists no names of its own through the interceptor.
    const std::int32_t n = names && count > 0 ? count : 0;
    v8::Local<v8::Array> array = v8::Array::New(isolate, n);
    v8::TryCatch tryCatch(isolate);
    for (std::int32_t i = 0; i < n; ++i) {
        v8::Local<v8::String> name;
        if (!NewText(isolate, names[i]).ToLocal(&name) ||
            array->Set(c, static_cast<std::uint32_t>(i), name).IsNothing())
            return NewError(isolate, tryCatch.Exception());
    }
    // Set only after every name was converted; a failure on the way returns the error text and
    // leaves the enumeration without an answer.
    p.names->Set(array);
    return nullptr;
}

// ---- Objects --------------------------------------------------------------------------------

Tv8Handle v8_object_new(Tv8Isolate owner, Tv8ContextHandle context, Tv8ClassTemplate classTemplate,
                        Tv8Handle constructor, void* object, TClassTemplateClassData* classData,
                        std::int32_t flags) {
    v8::Isolate* isolate = owner->isolate;
    // The lock and the scopes let this be called from native code that is not inside a script
    // callback. Without a context handle, though, a context must already be entered.
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> c =
        context ? context->context.Get(isolate) : isolate->GetCurrentContext();
    v8::Context::Scope contextScope(c);
    // With neither a class nor a constructor there is nothing to adopt: the result is a handle to
    // an empty plain object, and `object` is not used.
    if (!classTemplate && !constructor) return new Tv8HandleRec(isolate, v8::Object::New(isolate));

    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Function> function;
    // The template wins when both are given. The other branch serves constructors that exist only
    // as script values, such as a class derived in script.
    if (classTemplate) {
        if (!classTemplate->tmpl.Get(isolate)->GetFunction(c).ToLocal(&function)) return nullptr;
    } else {
        v8::Local<v8::Value> v = Get(isolate, constructor);
        if (!v->IsFunction()) return nullptr;
        function = v.As<v8::Function>();
    }
    // A loose object gets no free function, so neither collection nor the end of the context frees
    // its native side.
    const bool loose = (flags & V8_OBJECT_CREATION_FLAG_LOOSE) != 0;
    TAdoption adoption{object, classData,
                       loose ? nullptr : (classData ? classData->_free : nullptr),
                       (flags & V8_OBJECT_CREATION_FLAG_STRONG) != 0};
    g_adoption = &adoption;
    v8::Local<v8::Object> made;
    const bool ok = function->NewInstance(c).ToLocal(&made);
    // Cleared even if no constructor took the adoption. Otherwise the pointer would outlive the
    // local variable it names, and an unrelated `new` could pick it up.
    g_adoption = nullptr;
    // `made` can be null even when the call succeeded, for example when the given function is an
    // ordinary one that never reaches a native constructor.
    if (!ok || !adoption.made) {
        // The native side gets no handle, so the script side must not give the object back.
        if (adoption.made) adoption.made->free = nullptr;
        // The exception goes to the context's error report, not to the calling script. Without a
        // context handle it is dropped, and null is the only sign of failure.
        if (tryCatch.HasCaught() && context) ReportException(context, tryCatch, nullptr, false);
        return nullptr;
    }
    return adoption.made;
}

}  // namespace qz
