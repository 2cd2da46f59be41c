// What the three service proxies share: the location with its fail-over over several addresses,
// the session number, the call timeout, and the translation of CORBA failures into the
// component's failures.
#pragma once

#include "srvlink/OrbRuntime.h"
#include "srvlink/SrvLink.hh"

#include "platform/com/Com.h"

#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <vector>

// The location split into its "corbaloc:" texts (at ";", blanks around them dropped).
QStringList SplitLocation(const QString& ALocation);
// The same address dialled over SSL: every "iiop:" protocol of a corbaloc text becomes "ssliop:".
QString SslAddress(const QString& AAddress);

KsSrvLink::Bytes ToBytes(const QByteArray& AData);
KsSrvLink::Bytes ToBytes(const QString& AText); // UTF-8
QByteArray FromBytes(const KsSrvLink::Bytes& AData);
QString TextFromBytes(const KsSrvLink::Bytes& AData); // UTF-8
// The answers of GetMetadata and GetJobStatus as the component hands them out: the metadata as
// three arrays (fields, header, params) of four parallel arrays (types, names, lengths, scales);
// the job status as its six values in order.
QVariantList MetadataArrays(const KsSrvLink::Metadata& AData);
QVariantList JobStatusArray(const KsSrvLink::JobStatus& AData);

// Thread-safe: calls may run on several threads at once.
class TServiceCore {
public:
    void SetLocation(const QString& ALocation);
    void SetSessionID(std::int32_t ASessionID) { FSessionID = std::uint32_t(ASessionID); }
    CORBA::ULong SessionID() const { return FSessionID; }
    void SetFailover(bool AFailover) { FFailover = AFailover; }
    void SetCallTimeout(std::int32_t AMilliseconds);

    // Runs ABody(TObj::_ptr_type) on the address in use. An address that cannot be reached (the
    // request was not sent) passes the call to the next address when fail-over is on; the one that
    // answers stays in use. CORBA failures raise EOleSysError: a server that cannot be reached
    // E_ABORT, any other failure E_FAIL, with the failure and the address in the message.
    template <class TObj, class F>
    auto Call(F&& ABody)
    {
        for (int attempt = 0;; ++attempt) {
            int index = 0, count = 0;
            CORBA::Object_var object = Bind(attempt, index, count);
            typename TObj::_var_type typed = TObj::_unchecked_narrow(object.in());
            try {
                auto result = ABody(typed.in());
                Served(index);
                return result;
            } catch (const CORBA::TRANSIENT& e) {
                if (!FFailover || attempt + 1 >= count || e.completed() != CORBA::COMPLETED_NO)
                    Raise(e, index);
            } catch (const CORBA::COMM_FAILURE& e) {
                if (!FFailover || attempt + 1 >= count || e.completed() != CORBA::COMPLETED_NO)
                    Raise(e, index);
            } catch (const CORBA::SystemException& e) {
                Raise(e, index);
            }
        }
    }

private:
    // The reference of the address attempt places after the one in use.
    CORBA::Object_ptr Bind(int AAttempt, int& AIndex, int& ACount);
    void Served(int AIndex);
    [[noreturn]] void Raise(const CORBA::SystemException& AError, int AIndex);

    std::mutex FLock;
    TOrbRef FOrb;
    QStringList FAddresses;
    std::vector<CORBA::Object_var> FObjects;
    int FCurrent = 0;
    std::atomic<std::uint32_t> FSessionID{0};
    std::atomic<bool> FFailover{false};
    std::atomic<std::int32_t> FTimeout{0};
};
