// The kernel's data modules, filled from the replies kept in the cache folder.
#include "kernel/SysDM.h"

#include "common/NError.h"
#include "common/XMLPr.h"
#include "platform/DateTime.h"

#include <QFile>

// Keeps process-wide pointers to the data modules and fills the system module from XML files in a
// cache folder. A constructor publishes its object through the pointer, and the destructor
// withdraws it. LoadCache takes the scalar values from one root element's attributes and both
// datasets from child elements, then opens the datasets; ClearCache closes and empties them again.
TSysDM* SysDM = nullptr;
TStdDM* StdDM = nullptr;

namespace {

TXMLNode ReadCacheFile(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ENError(QStringLiteral("Не удалось прочитать кэш %1: %2").arg(AFileName, file.errorString()), -1);
    return LoadXMLElement(QString::fromUtf8(file.readAll()));
}

// One record per child element, the field values from the attributes of the same names.
QList<QVariantList> ReadRecords(const TXMLNode& ARoot, const QStringList& AFields)
{
    QList<QVariantList> records;
    for (TXMLNode item = FirstChildElement(ARoot); item; item = item.NextSibling()) {
        // Text and comment nodes between the elements would otherwise become records of their own.
        if (item.NodeType() != TXMLNode::ntElement)
            continue;
        QVariantList record;
        // Values follow the order of AFields, so position n of a record belongs to field n.
        for (const QString& field : AFields)
            record.append(item.Attribute(field));
        records.append(record);
    }
    return records;
}

} // namespace

TSysDM::TSysDM()
    : TDataModule(QStringLiteral("SysDM")),
      ClientObjects(QStringLiteral("ClientObjects"),
                    {QStringLiteral("ID"), QStringLiteral("OBJ_ID"), QStringLiteral("NAME"), QStringLiteral("OBJ_TYPE"),
                     QStringLiteral("CLASS_GUID"), QStringLiteral("PARAMS"), QStringLiteral("CAPTION"),
                     QStringLiteral("ACCESS_COUNT")}),
      DocumentClasses(QStringLiteral("DocumentClasses"),
                      {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("CLIENTDOCUMENT_ID")})
{
    SysDM = this;
    ClientObjects.SetReadOnly(true);
    DocumentClasses.SetReadOnly(true);
}

TSysDM::~TSysDM()
{
    // The pointer may already name a newer module, which must stay published when an older one is
    // destroyed.
    if (SysDM == this)
        SysDM = nullptr;
}

void TSysDM::SetAppendable(bool AValue)
{
    ClientObjects.SetReadOnly(!AValue);
    DocumentClasses.SetReadOnly(!AValue);
}

void TSysDM::LoadCache(const QString& AFolder)
{
    const TXMLNode info = ReadCacheFile(AFolder + QLatin1String(SysInfoCacheFile));
    const QString date = info.Attribute(QStringLiteral("CURDATE")).toString();
    // Zero stands for no date: an empty CURDATE gives it here, and text that does not parse gives
    // it through DateTimeFromQt's check for an invalid value.
    CurDate = date.isEmpty() ? 0 : Platform::DateTimeFromQt(QDateTime::fromString(date, Qt::ISODate));
    Budget_ID = info.Attribute(QStringLiteral("BUDGET_ID")).toLongLong();
    User_ID = info.Attribute(QStringLiteral("USER_ID")).toLongLong();
    FinYear = info.Attribute(QStringLiteral("FINYEAR")).toInt();
    // The dataset's own field list names the attributes to read, so a column added in the
    // constructor is looked up in the file as well.
    ClientObjects.Load(ReadRecords(ReadCacheFile(AFolder + QLatin1String(ClientObjectsCacheFile)), ClientObjects.FieldNames()));
    DocumentClasses.Load(ReadRecords(ReadCacheFile(AFolder + QLatin1String(DocumentClassesCacheFile)), DocumentClasses.FieldNames()));
    // Both files have been read by now; an exception from either one skips both Open calls.
    ClientObjects.Open();
    DocumentClasses.Open();
}

void TSysDM::ClearCache()
{
    ClientObjects.Close();
    DocumentClasses.Close();
    ClientObjects.Load({});
    DocumentClasses.Load({});
    CurDate = 0;
    Budget_ID = User_ID = 0;
    FinYear = 0;
}

TStdDM::TStdDM() : TDataModule(QStringLiteral("StdDM")) { StdDM = this; }

TStdDM::~TStdDM()
{
    if (StdDM == this)
        StdDM = nullptr;
}
