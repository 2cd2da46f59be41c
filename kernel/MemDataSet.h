// An in-memory table of records with named fields, the states of a dataset (browse, edit,
// append) and a switch that lets records be appended to a read-only table.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class TMemDataSet {
public:
    enum TState { dsInactive, dsBrowse, dsEdit, dsInsert };

    explicit TMemDataSet(const QString& AName, const QStringList& AFieldNames);

    const QString& Name() const { return FName; }
    const QStringList& FieldNames() const { return FFieldNames; }
    // The field's index; raises ENError "Поле <name> не найдено" for an unknown field.
    int FieldIndex(const QString& AFieldName) const;

    bool Active() const { return FState != dsInactive; }
    TState State() const { return FState; }
    void Open();
    // Leaves any edit unposted; the records stay.
    void Close();

    // Refuses Append and Edit (ENError) while set; the owner lifts it to add records.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }

    int RecordCount() const { return int(FRecords.size()); }
    QVariant Value(int ARecord, const QString& AFieldName) const;
    // The first record whose field equals AValue (as text); -1 when none.
    int Locate(const QString& AFieldName, const QVariant& AValue) const;

    // A new record at the end, blank, in the insert state. Raises while read-only or inactive.
    void Append();
    // Edits the record ARecord. Raises while read-only or inactive.
    void Edit(int ARecord);
    // Sets a field of the record being appended or edited.
    void SetFieldValue(const QString& AFieldName, const QVariant& AValue);
    // Stores the appended or edited record and returns to browsing.
    void Post();
    void Cancel();
    // Append, the values in field order, Post.
    void AppendRecord(const QVariantList& AValues);
    // Replaces all records (loading from a cache); the state is kept.
    void Load(const QList<QVariantList>& ARecords);

private:
    void RequireWritable() const;

    QString FName;
    QStringList FFieldNames;
    QList<QVariantList> FRecords;
    TState FState = dsInactive;
    bool FReadOnly = false;
    int FCurrent = -1;
    QVariantList FBuffer;
};
