// One field of a data provider: name, length, scale and type (the server's data type number).
package com.zevcom.common.invocation.def;

public class FieldDef {
    public String name;
    public int length;
    public int scale;
    public int type;

    public FieldDef() {}

    public FieldDef(String name, int length, int scale, int type) {
        this.name = name;
        this.length = length;
        this.scale = scale;
        this.type = type;
    }
}
