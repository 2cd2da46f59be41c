// The field descriptions of a data provider: its fields, header fields and parameters.
package com.zevcom.common.invocation.def;

public class Metadata {
    public FieldDef[] fields = new FieldDef[0];
    public FieldDef[] header = new FieldDef[0];
    public FieldDef[] params = new FieldDef[0];
}
