// Service proxies' shared part: address list, fail-over, session number and failure translation.
#include "srvlink/ServiceCore.h"

#include <QRegularExpression>

// Empty parts are dropped, so "a; ;b;" gives the two addresses a and b. A blank location gives an
// empty list, which is accepted here and refused later by Bind.
QStringList SplitLocation(const QString& ALocation)
{
    QStringList result;
    for (const QString& part : ALocation.split(QLatin1Char(';'))) {
        const QString address = part.trimmed();
        if (!address.isEmpty())
            result << address;
    }
    return result;
}

// Only "iiop:" right after the leading "corbaloc:" or after a comma is replaced, and \1 puts that
// prefix back: "corbaloc:iiop:a,iiop:b/x" becomes "corbaloc:ssliop:a,ssliop:b/x". An address
// already written with "ssliop:" does not match and stays as it is.
QString SslAddress(const QString& AAddress)
{
    static const QRegularExpression iiop(QStringLiteral("(^corbaloc:|,)iiop:"), QRegularExpression::CaseInsensitiveOption);
    QString result = AAddress;
    return result.replace(iiop, QStringLiteral("\\1ssliop:"));
}

KsSrvLink::Bytes ToBytes(const QByteArray& AData)
{
    KsSrvLink::Bytes result;
    result.length(CORBA::ULong(AData.size()));
    // An empty sequence may have no buffer, and memcpy must not get a null pointer even for zero
    // bytes.
    if (!AData.isEmpty())
        std::memcpy(result.get_buffer(), AData.constData(), size_t(AData.size()));
    return result;
}

KsSrvLink::Bytes ToBytes(const QString& AText) { return ToBytes(AText.toUtf8()); }

QByteArray FromBytes(const KsSrvLink::Bytes& AData)
{
    // The explicit length keeps zero bytes inside the data, and the bytes are copied, so the
    // result outlives the sequence.
    return QByteArray(reinterpret_cast<const char*>(AData.get_buffer()), qsizetype(AData.length()));
}

QString TextFromBytes(const KsSrvLink::Bytes& AData) { return QString::fromUtf8(FromBytes(AData)); }

namespace {

// Each of the four sequences is walked by its own length; nothing here checks that the lengths
// agree.
QVariantList FieldArrays(const KsSrvLink::FieldDefs& ADefs)
{
    QVariantList types, names, lengths, scales;
    for (CORBA::ULong i = 0; i < ADefs.types.length(); ++i)
        types << int(ADefs.types[i]);
    for (CORBA::ULong i = 0; i < ADefs.names.length(); ++i)
        names << TextFromBytes(ADefs.names[i]);
    for (CORBA::ULong i = 0; i < ADefs.lengths.length(); ++i)
        lengths << int(ADefs.lengths[i]);
    for (CORBA::ULong i = 0; i < ADefs.scales.length(); ++i)
        scales << int(ADefs.scales[i]);
    // Wrapping each list in a QVariant keeps it as one nested element.
    return {QVariant(types), QVariant(names), QVariant(lengths), QVariant(scales)};
}

} // namespace

QVariantList MetadataArrays(const KsSrvLink::Metadata& AData)
{
    // Callers address the values by position: element [1][2] of the result, for example, is the
    // list of the header's lengths.
    return {QVariant(FieldArrays(AData.fields)), QVariant(FieldArrays(AData.header)), QVariant(FieldArrays(AData.params))};
}

QVariantList JobStatusArray(const KsSrvLink::JobStatus& AData)
{
    // Positions 0 to 2 describe the global work and 3 to 5 the local task, each as amount,
    // completion status, name.
    return {int(AData.globalWorkAmount), int(AData.globalCompletionStatus), TextFromBytes(AData.globalTaskName),
            int(AData.localWorkAmount),  int(AData.localCompletionStatus),  TextFromBytes(AData.localTaskName)};
}

// FObjects runs parallel to FAddresses, so both change under one lock and the cached references of
// the old location go with it. Calls in progress hold their own duplicates and are not disturbed.
void TServiceCore::SetLocation(const QString& ALocation)
{
    std::lock_guard guard(FLock);
    FAddresses = SplitLocation(ALocation);
    FObjects.clear();
    FObjects.resize(size_t(FAddresses.size()));
    FCurrent = 0;
}

void TServiceCore::SetCallTimeout(std::int32_t AMilliseconds)
{
    // Stored before the lock is taken, so a reference bound meanwhile either picks up the new
    // value in Bind or is reached by the loop below. Negative values become 0.
    FTimeout = qMax(0, AMilliseconds);
    std::lock_guard guard(FLock);
    for (auto& object : FObjects)
        if (!CORBA::is_nil(object.in()))
            omniORB::setClientCallTimeout(object.in(), CORBA::ULong(FTimeout.load()));
}

CORBA::Object_ptr TServiceCore::Bind(int AAttempt, int& AIndex, int& ACount)
{
    std::lock_guard guard(FLock);
    if (FAddresses.isEmpty())
        throw EOleSysError(QStringLiteral("Не задано местоположение службы сервера приложений."), E_UNEXPECTED);
    // The ORB is acquired at the first call, not at construction, so settings given until then
    // still count. The hold then stays with this object.
    if (!FOrb)
        FOrb = TOrbRef::Acquire();
    ACount = int(FAddresses.size());
    // Starts at the address in use and wraps round: with 3 addresses and FCurrent 2, attempts 0, 1
    // and 2 give indexes 2, 0 and 1.
    AIndex = (FCurrent + AAttempt) % ACount;
    CORBA::Object_var& object = FObjects[size_t(AIndex)];
    // References are made once per address and cached; the lock held here keeps two threads from
    // filling the same entry.
    if (CORBA::is_nil(object.in())) {
        const QString address = FOrb.UseSSL() ? SslAddress(FAddresses[AIndex]) : FAddresses[AIndex];
        try {
            object = FOrb.Orb()->string_to_object(address.toUtf8().constData());
        } catch (const CORBA::SystemException&) {
            throw EOleSysError(QStringLiteral("Неверное местоположение службы сервера приложений: '%1'.").arg(FAddresses[AIndex]), E_INVALIDARG);
        }
        // A text can also parse to a nil reference without an exception; it is refused the same
        // way, before Call could use it.
        if (CORBA::is_nil(object.in()))
            throw EOleSysError(QStringLiteral("Неверное местоположение службы сервера приложений: '%1'.").arg(FAddresses[AIndex]), E_INVALIDARG);
        if (FTimeout > 0)
            omniORB::setClientCallTimeout(object.in(), CORBA::ULong(FTimeout.load()));
    }
    // The caller gets a reference of its own, because SetLocation may drop the cached one while
    // the call is running.
    return CORBA::Object::_duplicate(object.in());
}

void TServiceCore::Served(int AIndex)
{
    std::lock_guard guard(FLock);
    // The next call's attempt 0 begins at this address, so it does not try the unreachable ones
    // first again.
    FCurrent = AIndex;
}

void TServiceCore::Raise(const CORBA::SystemException& AError, int AIndex)
{
    QString address;
    {
        std::lock_guard guard(FLock);
        // SetLocation may have shortened the list since Bind chose the index, hence the range
        // check; the message then has an empty address.
        address = AIndex < FAddresses.size() ? FAddresses[AIndex] : QString();
    }
    // The minor code is padded to eight hexadecimal digits: 1 is shown as 0x00000001.
    const QString detail = QStringLiteral("CORBA::%1 (minor 0x%2), %3")
                               .arg(QString::fromLatin1(AError._name()))
                               .arg(AError.minor(), 8, 16, QLatin1Char('0'))
                               .arg(address);
    // TIMEOUT is reported as a lost connection too, although Call does not try another address for
    // it.
    const bool unreachable = dynamic_cast<const CORBA::TRANSIENT*>(&AError) || dynamic_cast<const CORBA::COMM_FAILURE*>(&AError)
                             || dynamic_cast<const CORBA::TIMEOUT*>(&AError);
    if (unreachable)
        throw EOleSysError(QStringLiteral("Нет соединения с сервером приложений.\r\r") + detail, E_ABORT);
    throw EOleSysError(QStringLiteral("Ошибка обращения к серверу приложений.\r\r") + detail, E_FAIL);
}
