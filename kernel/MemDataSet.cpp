// An in-memory table of records with dataset states.
#include "kernel/MemDataSet.h"

#include "common/NError.h"

// Keeps records as value lists whose positions follow the field names, and stages every edit in
// one buffer. Append or Edit fills that buffer, SetFieldValue changes it, and Post copies it into
// the records, while Cancel or Close drops it. The closed and read-only checks sit at the start of
// an edit, so Post doesn't repeat them and Load bypasses them.
TMemDataSet::TMemDataSet(const QString& AName, const QStringList& AFieldNames) : FName(AName), FFieldNames(AFieldNames) {}

int TMemDataSet::FieldIndex(const QString& AFieldName) const
{
    for (int i = 0; i < FFieldNames.size(); ++i)
        if (FFieldNames[i].compare(AFieldName, Qt::CaseInsensitive) == 0)
            return i;
    throw ENError(QStringLiteral("%1: поле %2 не найдено").arg(FName, AFieldName), -1);
}

void TMemDataSet::Open()
{
    // Opening an already open table must not end an edit in progress.
    if (FState == dsInactive)
        FState = dsBrowse;
}

void TMemDataSet::Close()
{
    FState = dsInactive;
    FBuffer.clear();
    FCurrent = -1;
}

QVariant TMemDataSet::Value(int ARecord, const QString& AFieldName) const
{
    // A record out of range gives an invalid QVariant, but an unknown field name still raises.
    return FRecords.value(ARecord).value(FieldIndex(AFieldName));
}

int TMemDataSet::Locate(const QString& AFieldName, const QVariant& AValue) const
{
    const int field = FieldIndex(AFieldName);
    const QString wanted = AValue.toString();
    // Null cells never match, even when the wanted text is empty. Comparison is by case-sensitive
    // text, so integer 5 finds "5".
    for (int i = 0; i < FRecords.size(); ++i)
        if (!FRecords[i].value(field).isNull() && FRecords[i].value(field).toString() == wanted)
            return i;
    return -1;
}

void TMemDataSet::RequireWritable() const
{
    if (FState == dsInactive)
        throw ENError(QStringLiteral("%1: набор данных закрыт").arg(FName), -1);
    if (FReadOnly)
        throw ENError(QStringLiteral("%1: набор данных доступен только для чтения").arg(FName), -1);
}

void TMemDataSet::Append()
{
    RequireWritable();
    // One null value per field, so SetFieldValue can index any field; a buffer not yet posted is
    // replaced.
    FBuffer = QVariantList(FFieldNames.size());
    FCurrent = -1;
    FState = dsInsert;
}

void TMemDataSet::Edit(int ARecord)
{
    RequireWritable();
    if (ARecord < 0 || ARecord >= FRecords.size())
        throw ENError(QStringLiteral("%1: нет записи %2").arg(FName).arg(ARecord), -1);
    FBuffer = FRecords[ARecord];
    FCurrent = ARecord;
    FState = dsEdit;
}

void TMemDataSet::SetFieldValue(const QString& AFieldName, const QVariant& AValue)
{
    if (FState != dsInsert && FState != dsEdit)
        throw ENError(QStringLiteral("%1: запись не редактируется").arg(FName), -1);
    FBuffer[FieldIndex(AFieldName)] = AValue;
}

void TMemDataSet::Post()
{
    // Inserting adds at the end, editing overwrites the record Edit chose, and in other states
    // Post does nothing.
    if (FState == dsInsert)
        FRecords.append(FBuffer);
    else if (FState == dsEdit)
        FRecords[FCurrent] = FBuffer;
    else
        return;
    FBuffer.clear();
    FState = dsBrowse;
}

void TMemDataSet::Cancel()
{
    if (FState == dsInsert || FState == dsEdit)
        FState = dsBrowse;
    FBuffer.clear();
}

void TMemDataSet::AppendRecord(const QVariantList& AValues)
{
    Append();
    // With three fields, two values leave the third null, and a fourth value is ignored.
    for (int i = 0; i < AValues.size() && i < FFieldNames.size(); ++i)
        FBuffer[i] = AValues[i];
    Post();
}

void TMemDataSet::Load(const QList<QVariantList>& ARecords)
{
    FRecords = ARecords;
    // Pads or cuts each record to the field count, keeping field indexes valid in it.
    for (QVariantList& record : FRecords)
        record.resize(FFieldNames.size());
}
