// The kernel's server access through the Java shell.
#include "deskbridge/kernel/RCPIntf.h"

#include <cstring>

namespace {

// Carries each server request into static methods of a Java shell class over JNI and hands the
// answers back as Qt values or memory blocks. The constructor looks up the classes and method IDs
// once, and the later calls reuse them. A typical call turns its arguments into Java objects,
// invokes the method by its ID, checks for a Java exception and only then reads the result. That
// order matters, because JNI forbids most calls while an exception is pending. The look-up table
// and the TMethod enum are tied by position, so an entry added or moved in one must be changed in
// the other as well.
struct TShellMethod {
    const char* Name;
    const char* Signature;
};

// In the order the methods are looked up.
const TShellMethod ShellMethods[] = {
    {"processTransactJob", "(Ljava/lang/String;)Ljava/lang/String;"},
    {"processTransactJobEx", "([B)[B"},
    {"getTransactStatus", "(I)[Ljava/lang/String;"},
    {"fetchResult", "(I)Ljava/lang/String;"},
    {"fetchResultEx", "(I)[B"},
    {"startTransactJob", "(Ljava/lang/String;)I"},
    {"cancelTransactJob", "(I)I"},
    {"fetch", "(Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;"
              "[Ljava/lang/String;I[Ljava/lang/String;[[Ljava/lang/String;[Z[J[I[[Ljava/lang/String;)[[Ljava/lang/String;"},
    {"getMetadata", "(Ljava/lang/String;)Lcom/zevcom/common/invocation/def/Metadata;"},
};

// JNI descriptor of an array of FieldDef. GetMetadata looks up three fields with it, and each must
// be declared with exactly this type or the look-up fails.
const char FieldDefArraySig[] = "[Lcom/zevcom/common/invocation/def/FieldDef;";

} // namespace

// Keeps only the low 32 bits of ASessionValue and reads them as signed: 0x1FFFFFFFF becomes
// 0xFFFFFFFF and is stored as -1.
TRCPIntf::TRCPIntf(JNIEnv* AEnv, const QString& AUserName, qint64 ASessionValue)
    : FEnv(std::make_unique<TJNIEnv>(AEnv)), FSessionValue(int(qint32(ASessionValue & 0xFFFFFFFF)))
{
    Srvlink::CurrentUserName = AUserName;
    try {
        FClass = FindGlobalClass(ShellClassName);
        FStringClass = FindGlobalClass("java/lang/String");
        // The loop index is both the table row and the TMethod value, so FMethods[mFetch] holds
        // the ID of the row for "fetch".
        for (int i = 0; i < mCount; ++i) {
            FMethods[i] = FEnv->GetStaticMethodID(FClass, ShellMethods[i].Name, ShellMethods[i].Signature);
            if (!FMethods[i]) {
                // Cleared because the failure travels on as a C++ exception; left pending, the
                // Java error would also surface once control returns to Java.
                FEnv->ExceptionClear(); // the NoSuchMethodError of the failed look-up
                throw EJNIError(QStringLiteral("Can't find method %1 (%2)")
                                    .arg(QLatin1String(ShellMethods[i].Name), QLatin1String(ShellMethods[i].Signature)));
            }
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the global
        // references are released here. Either may still be null, depending on which look-up
        // failed.
        if (FClass)
            FEnv->DeleteGlobalRef(FClass);
        if (FStringClass)
            FEnv->DeleteGlobalRef(FStringClass);
        throw;
    }
    FInitialized = true;
}

TRCPIntf::~TRCPIntf()
{
    // Tested before any reference is deleted, since DeleteGlobalRef needs a usable environment.
    if (!JNIEnvUsable(FEnv->Env()))
        return; // the process is ending; the JVM goes with it
    if (FClass)
        FEnv->DeleteGlobalRef(FClass);
    if (FStringClass)
        FEnv->DeleteGlobalRef(FStringClass);
}

// Turns the local reference from FindClass into a global one. A local reference ends when the
// native call returns to Java, while the class is needed for this object's whole life, and the
// method IDs stay valid only while the class is loaded.
jclass TRCPIntf::FindGlobalClass(const char* AName)
{
    jclass local = FEnv->FindClass(AName);
    if (!local) {
        FEnv->ExceptionClear(); // the NoClassDefFoundError of the failed look-up
        throw EJNIError(QStringLiteral("Can't find class: %1").arg(QString::fromLatin1(AName).replace(QLatin1Char('/'), QLatin1Char('.'))));
    }
    TLocal kept(FEnv->Env(), local);
    return static_cast<jclass>(FEnv->NewGlobalReference(local));
}

HRESULT TRCPIntf::GetSessionValue(int& AValue)
{
    AValue = FSessionValue;
    return S_OK;
}

// Makes no call into the shell; it replaces the shared user name that the constructor set first.
HRESULT TRCPIntf::Login(const QString& AUserName, const QVariant& AValues)
{
    return ComSafeCall([&] { Srvlink::CurrentUserName = AUserName; });
}

// Reads true on every fully constructed object, because a failed look-up makes the constructor
// throw instead.
HRESULT TRCPIntf::IsInitialized(bool& AValue)
{
    AValue = FInitialized;
    return S_OK;
}

HRESULT TRCPIntf::ProcessTransactJob(const QString& ARequest, QString& AResponse)
{
    return ComSafeCall([&] {
        JNIEnv* env = FEnv->Env();
        TLocal request(env, FEnv->Checked(FEnv->NewStringUTF(ARequest)));
        jvalue args[1];
        args[0].l = request.Get();
        TLocal response(env, FEnv->CallStaticObjectMethodA(FClass, FMethods[mProcess], args));
        // Must come before the response is read: after a Java exception the returned reference has
        // no meaning. Throwing here also leaves AResponse as the caller had it.
        FEnv->CheckJavaException();
        AResponse = FEnv->ReadWideText(response.Get<jstring>());
    });
}

// Returns the shell's number for the job, which the status, result and cancel calls take as
// AJobNumber. The number is first held in a local, so a Java exception leaves the caller's
// variable alone.
HRESULT TRCPIntf::StartTransactJob(const QString& ARequest, int& AJobNumber)
{
    return ComSafeCall([&] {
        const jint job = FEnv->CallStaticIntMethod(FClass, FMethods[mStart], {TVarRec::AnsiString(ARequest)});
        FEnv->CheckJavaException();
        AJobNumber = job;
    });
}

HRESULT TRCPIntf::FetchResult(int AJobNumber, QString& AResponse)
{
    return ComSafeCall([&] {
        TLocal response(FEnv->Env(), FEnv->CallStaticObjectMethod(FClass, FMethods[mFetchResult], {TVarRec::Integer(AJobNumber)}));
        FEnv->CheckJavaException();
        AResponse = FEnv->ReadUtfText(response.Get<jstring>());
    });
}

HRESULT TRCPIntf::GetTransactStatus(int AJobNumber, QVariant& AStatus)
{
    return ComSafeCall([&] {
        TLocal status(FEnv->Env(), FEnv->CallStaticObjectMethod(FClass, FMethods[mStatus], {TVarRec::Integer(AJobNumber)}));
        FEnv->CheckJavaException();
        AStatus = FEnv->StringArrayToVariant(status.Get<jobjectArray>());
    });
}

HRESULT TRCPIntf::CancelTransactJob(int AJobNumber, bool& AResult)
{
    return ComSafeCall([&] {
        const jint result = FEnv->CallStaticIntMethod(FClass, FMethods[mCancel], {TVarRec::Integer(AJobNumber)});
        FEnv->CheckJavaException();
        // The shell answers with an int; any nonzero value, negative ones included, counts as
        // true.
        AResult = result != 0;
    });
}

// Gives an empty Java array, not a null one, when there are no items, so Fetch can pass the result
// on and ask for its class without a null test. The number 5 becomes {"5"}, and a null item inside
// a list becomes empty text.
jobjectArray TRCPIntf::ToStringArray(const QVariant& AValue)
{
    QVariantList items;
    if (AValue.typeId() == QMetaType::QVariantList)
        items = AValue.toList();
    else if (AValue.typeId() == QMetaType::QStringList)
        for (const QString& s : AValue.toStringList())
            items.append(s);
    else if (AValue.isValid() && !AValue.isNull())
        items.append(AValue);
    jobjectArray array = FEnv->Checked(FEnv->NewObjectArray(jsize(items.size()), FStringClass, nullptr));
    // The array is a raw local reference until it is returned, so a failure while filling it has
    // to delete it here. DeleteLocalRef is one of the few JNI calls allowed while an exception is
    // pending.
    try {
        for (qsizetype k = 0; k < items.size(); ++k) {
            // Scoped to one round, so a long list does not pile up local references; the array
            // itself keeps the string reachable.
            TLocal text(FEnv->Env(), FEnv->Checked(FEnv->NewStringUTF(items[k].toString())));
            FEnv->SetObjectArrayElement(array, jsize(k), text.Get());
        }
    } catch (...) {
        FEnv->DeleteLocalRef(array);
        throw;
    }
    return array;
}

// Java has no output parameters, so five one-element arrays carry them: the shell writes element 0
// and this method reads it back after the call. The data version uses its array in both
// directions.
HRESULT TRCPIntf::Fetch(const QString& AProviderName, const QVariant& AParamNames, const QVariant& AParamValues,
                        const QVariant& AFields, const QVariant& AIndexFieldNames, const QVariant& AIndexFieldValues,
                        int AMaxRows, const QVariant& AHeadFields, QVariant& AHeader, bool& AFinished,
                        qint64& ADataVersion, int& ARecordCount, QVariant& ADeletedRecords, QVariant& AResult)
{
    return ComSafeCall([&] {
        JNIEnv* env = FEnv->Env();
        // Each allocation is checked before the next JNI call: one that fails leaves its error
        // pending.
        TLocal name(env, FEnv->Checked(FEnv->NewStringUTF(AProviderName)));
        TLocal paramNames(env, ToStringArray(AParamNames));
        TLocal paramValues(env, ToStringArray(AParamValues));
        TLocal fields(env, ToStringArray(AFields));
        TLocal indexNames(env, ToStringArray(AIndexFieldNames));
        TLocal indexValues(env, ToStringArray(AIndexFieldValues));
        TLocal headFields(env, ToStringArray(AHeadFields));
        // Takes the String[] class from an array already at hand. As the element class below, it
        // makes header and deleted of type String[][], as the signature of "fetch" demands.
        TLocal stringArrayClass(env, FEnv->GetObjectClass(paramNames.Get()));
        TLocal header(env, FEnv->Checked(FEnv->NewObjectArray(1, stringArrayClass.Get<jclass>(), nullptr)));
        TLocal finished(env, FEnv->Checked(FEnv->NewBooleanArray(1)));
        TLocal version(env, FEnv->Checked(FEnv->NewLongArray(1)));
        TLocal count(env, FEnv->Checked(FEnv->NewIntArray(1)));
        TLocal deleted(env, FEnv->Checked(FEnv->NewObjectArray(1, stringArrayClass.Get<jclass>(), nullptr)));
        // The caller's data version goes in, so the shell can ask for what changed since.
        const jlong versionIn = ADataVersion;
        env->SetLongArrayRegion(version.Get<jlongArray>(), 0, 1, &versionIn);

        // The slots follow the Java signature position by position, and a jvalue carries no type
        // of its own, so nothing catches a swap. Slot 6 is the one plain int; the others are
        // references.
        jvalue args[13];
        args[0].l = name.Get();
        args[1].l = paramNames.Get();
        args[2].l = paramValues.Get();
        args[3].l = fields.Get();
        args[4].l = indexNames.Get();
        args[5].l = indexValues.Get();
        args[6].i = AMaxRows;
        args[7].l = headFields.Get();
        args[8].l = header.Get();
        args[9].l = finished.Get();
        args[10].l = version.Get();
        args[11].l = count.Get();
        args[12].l = deleted.Get();
        TLocal result(env, FEnv->CallStaticObjectMethodA(FClass, FMethods[mFetch], args));
        FEnv->CheckJavaException();

        TLocal headerOut(env, FEnv->GetObjectArrayElement(header.Get<jobjectArray>(), 0));
        TLocal deletedOut(env, FEnv->GetObjectArrayElement(deleted.Get<jobjectArray>(), 0));
        jboolean finishedOut = JNI_FALSE;
        jlong versionOut = 0;
        jint countOut = 0;
        env->GetBooleanArrayRegion(finished.Get<jbooleanArray>(), 0, 1, &finishedOut);
        env->GetLongArrayRegion(version.Get<jlongArray>(), 0, 1, &versionOut);
        env->GetIntArrayRegion(count.Get<jintArray>(), 0, 1, &countOut);

        // Rows of cells become [column][row]; the column count is the length of row 0.
        QVariantList columns;
        const auto rows = result.Get<jobjectArray>();
        const jsize rowCount = rows ? FEnv->GetArrayLength(rows) : 0;
        if (rowCount > 0) {
            TLocal first(env, FEnv->GetObjectArrayElement(rows, 0));
            // A null first row gives zero columns, and with that an empty result whatever the
            // later rows hold.
            const jsize columnCount = first.Get() ? FEnv->GetArrayLength(first.Get<jarray>()) : 0;
            // Filled with null variants up front, so cells that a short or null row lacks stay
            // null. Rows {a,b,c} and {d} give the columns [a,d], [b,null] and [c,null].
            QList<QVariantList> grid(columnCount, QVariantList(rowCount));
            for (jsize r = 0; r < rowCount; ++r) {
                TLocal row(env, FEnv->GetObjectArrayElement(rows, r));
                // Limits a row to the width of row 0, which keeps grid[c] in range when a later
                // row is longer.
                const jsize cells = row.Get() ? qMin(FEnv->GetArrayLength(row.Get<jarray>()), columnCount) : 0;
                for (jsize c = 0; c < cells; ++c) {
                    TLocal cell(env, FEnv->GetObjectArrayElement(row.Get<jobjectArray>(), c));
                    grid[c][r] = FEnv->ReadUtfText(cell.Get<jstring>());
                }
            }
            for (const QVariantList& column : grid)
                columns.append(QVariant(column));
        }

        // The outputs are written only after the call and the grid have succeeded, so a Java
        // exception in the fetch leaves the caller's data version unchanged for another try.
        AHeader = FEnv->StringArrayToVariant(headerOut.Get<jobjectArray>());
        AFinished = finishedOut == 1;
        ADataVersion = versionOut;
        ARecordCount = countOut;
        ADeletedRecords = FEnv->StringArrayToVariant(deletedOut.Get<jobjectArray>());
        AResult = columns;
    });
}

// Builds a list of three sections, each holding four parallel lists: types, names, lengths and
// scales. Index i in all four describes the same field definition.
HRESULT TRCPIntf::GetMetadata(const QString& AName, QVariant& AMetadata)
{
    return ComSafeCall([&] {
        JNIEnv* env = FEnv->Env();
        TLocal name(env, FEnv->Checked(FEnv->NewStringUTF(AName)));
        jvalue args[1];
        args[0].l = name.Get();
        TLocal metadata(env, FEnv->CallStaticObjectMethodA(FClass, FMethods[mMetadata], args));
        FEnv->CheckJavaException();
        if (!metadata.Get())
            throw EJNIError(QStringLiteral("getMetadata returned null"));
        TLocal metadataClass(env, FEnv->GetObjectClass(metadata.Get()));
        QVariantList sections;
        // This order fixes the positions in the result: fields at 0, header at 1, params at 2.
        for (const char* section : {"fields", "header", "params"}) {
            const jfieldID field = FEnv->Checked(FEnv->GetFieldID(metadataClass.Get<jclass>(), section, FieldDefArraySig));
            TLocal defs(env, FEnv->GetObjectField(metadata.Get(), field));
            // A null array counts as empty: its section still appears, with four empty lists, so
            // the later sections keep their positions.
            const jsize n = defs.Get() ? FEnv->GetArrayLength(defs.Get<jarray>()) : 0;
            QVariantList types, names, lengths, scales;
            // Set in the first round and reused for the rest of the section. A null element throws
            // before that point, so no later round can meet unset IDs.
            jfieldID nameID = nullptr, lengthID = nullptr, scaleID = nullptr, typeID = nullptr;
            for (jsize i = 0; i < n; ++i) {
                TLocal def(env, FEnv->GetObjectArrayElement(defs.Get<jobjectArray>(), i));
                if (!def.Get())
                    throw EJNIError(QStringLiteral("getMetadata returned a null field definition in %1 at %2").arg(QLatin1String(section)).arg(i));
                if (i == 0) {
                    // The field IDs come from the class of element 0.
                    TLocal defClass(env, FEnv->GetObjectClass(def.Get()));
                    // Each look-up is checked before the next: a missing field leaves its error pending.
                    nameID = FEnv->Checked(FEnv->GetFieldID(defClass.Get<jclass>(), "name", "Ljava/lang/String;"));
                    lengthID = FEnv->Checked(FEnv->GetFieldID(defClass.Get<jclass>(), "length", "I"));
                    scaleID = FEnv->Checked(FEnv->GetFieldID(defClass.Get<jclass>(), "scale", "I"));
                    typeID = FEnv->Checked(FEnv->GetFieldID(defClass.Get<jclass>(), "type", "I"));
                }
                TLocal defName(env, FEnv->GetObjectField(def.Get(), nameID));
                // Only the low byte of the type is kept, unsigned: 0x10C becomes 0x0C, and -1
                // becomes 255.
                types.append(QVariant::fromValue(quint8(FEnv->GetIntField(def.Get(), typeID) & 0xFF)));
                names.append(FEnv->ReadWideText(defName.Get<jstring>()));
                lengths.append(QVariant::fromValue(quint32(FEnv->GetIntField(def.Get(), lengthID))));
                scales.append(QVariant::fromValue(quint32(FEnv->GetIntField(def.Get(), scaleID))));
            }
            // Wrapped in a QVariant so that the section is added as one element instead of being
            // spread over the outer list.
            sections.append(QVariant(QVariantList{types, names, lengths, scales}));
        }
        AMetadata = sections;
    });
}

// Copies the array into a block that the caller then owns and releases with CoTaskMemFree. A null
// or empty array gives size 0 with a one-byte block, so AData is non-null on success.
void TRCPIntf::TakeBytes(jbyteArray AArray, int& ASize, void*& AData)
{
    const jsize size = AArray ? FEnv->GetArrayLength(AArray) : 0;
    void* block = CoTaskMemAlloc(size_t(size > 0 ? size : 1));
    if (!block)
        throw std::bad_alloc();
    if (size > 0)
        FEnv->GetByteArrayRegion(AArray, 0, size, static_cast<jbyte*>(block));
    // Set last, so a failed allocation leaves both outputs untouched.
    ASize = size;
    AData = block;
}

HRESULT TRCPIntf::FetchResultEx(int AJobNumber, int& ASize, void*& AData)
{
    return ComSafeCall([&] {
        jvalue args[1];
        args[0].i = AJobNumber;
        TLocal result(FEnv->Env(), FEnv->CallStaticObjectMethodA(FClass, FMethods[mFetchResultEx], args));
        FEnv->CheckJavaException();
        TakeBytes(result.Get<jbyteArray>(), ASize, AData);
    });
}

HRESULT TRCPIntf::ProcessTransactJobEx(int ASize, const void* AData, int& AOutSize, void*& AOutData)
{
    return ComSafeCall([&] {
        // Checked before any JNI call. A null pointer is accepted with size 0, and the shell then
        // receives an empty array; size 4 with a null pointer is refused.
        if (ASize < 0 || (ASize > 0 && !AData))
            throw EJNIError(QStringLiteral("Invalid data block"));
        TLocal input(FEnv->Env(), FEnv->Checked(FEnv->NewByteArray(ASize)));
        if (ASize > 0)
            FEnv->SetByteArrayRegion(input.Get<jbyteArray>(), 0, ASize, static_cast<const jbyte*>(AData));
        jvalue args[1];
        args[0].l = input.Get();
        TLocal result(FEnv->Env(), FEnv->CallStaticObjectMethodA(FClass, FMethods[mProcessEx], args));
        FEnv->CheckJavaException();
        TakeBytes(result.Get<jbyteArray>(), AOutSize, AOutData);
    });
}
