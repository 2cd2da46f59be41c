// Helpers that implement reference counting, QueryInterface and class factories, so that a
// class only lists the interfaces it implements.
#pragma once

#include "platform/com/Com.h"

#include <atomic>
#include <functional>
#include <initializer_list>

// Base of an object implementing Interfaces (each deriving from IUnknown). QueryInterface answers
// IUnknown, each listed interface and the extra IIDs a derived class adds through
// QueryExtraInterface (for base interfaces of those listed). The object deletes itself when the
// last reference is released; create it with `new` and hand it to a ComPtr at once.
template <class... Interfaces>
class TComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
    using TFirst = std::tuple_element_t<0, std::tuple<Interfaces...>>;

public:
    HRESULT QueryInterface(const IID& AIID, void** AObject) override
    {
        if (!AObject)
            return E_POINTER;
        *AObject = nullptr;
        if (AIID == IUnknown::IID_)
            *AObject = static_cast<IUnknown*>(static_cast<TFirst*>(this));
        else
            ((AIID == IIDOf<Interfaces>() && !*AObject ? (*AObject = static_cast<Interfaces*>(this), 0) : 0), ...);
        if (!*AObject)
            *AObject = QueryExtraInterface(AIID);
        if (!*AObject)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++FRefCount; }
    std::uint32_t Release() override
    {
        const std::uint32_t count = --FRefCount;
        if (count == 0)
            delete this;
        return count;
    }

    // An IUnknown of this object (for code that has the object, not an interface).
    IUnknown* AsUnknown() { return static_cast<IUnknown*>(static_cast<TFirst*>(this)); }

protected:
    TComObject() = default;
    virtual ~TComObject() = default;
    // Interfaces not in the list (base interfaces of those listed): the pointer or nullptr.
    virtual void* QueryExtraInterface(const IID& AIID) { return nullptr; }

private:
    std::atomic<std::uint32_t> FRefCount{0};
};

// Creates a new object of a class and returns it as AIID.
using TComCreator = std::function<IUnknown*()>;

// The class factory of one class: each CreateInstance makes a new object with ACreator.
class TClassFactory final : public TComObject<IClassFactory> {
public:
    explicit TClassFactory(TComCreator ACreator) : FCreator(std::move(ACreator)) {}
    HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) override;
    HRESULT LockServer(bool ALock) override { return S_OK; }

private:
    TComCreator FCreator;
};

// One class a library serves.
struct TComClassEntry {
    CLSID ClassID;
    TComCreator Creator;
};

// What a library's DllGetClassObject does: the factory of the class AClassID among AClasses, asked
// for as AIID; CLASS_E_CLASSNOTAVAILABLE when the library does not serve that class. Never throws.
HRESULT ComGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject, std::initializer_list<TComClassEntry> AClasses);

// For a class T deriving from TComObject: a creator that makes a new T.
template <class T>
TComCreator ComCreatorOf()
{
    return [] { return static_cast<T*>(new T)->AsUnknown(); };
}
