// The generic dispatcher on a small interface described by a table: names,
// argument order, property puts, coercion, optional and by-reference
// parameters, objects, results and the errors with their argument index.
#include "TestThing.h"

#include <gtest/gtest.h>

namespace {

constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kCall = DISPATCH_METHOD;

// Gives every test a fresh Thing and calls it through its IDispatch pointer, so a call passes
// through Thing::Invoke and the table before it reaches a member.
class DispatchTest : public ::testing::Test {
protected:
    Thing thing;
    IDispatch* disp = &thing;
    // 12345 is a marker no test could get as a real argument index. Finding it after a call means
    // the dispatcher reported no index.
    UINT argErr = 12345;

    HRESULT Call(DISPID id, WORD flags, Args& args, VARIANT* result = nullptr,
                 EXCEPINFO* excep = nullptr) {
        // Set back before each call, so that an index left by an earlier failure cannot pass for
        // this call's answer.
        argErr = 12345;
        return disp->Invoke(id, IID_NULL, 0, flags, &args, result, excep, &argErr);
    }
    // A property put the way scripts send it: the value named DISPID_PROPERTYPUT.
    HRESULT PutValue(DISPID id, VARIANT value, std::initializer_list<VARIANT> index = {}) {
        // Args puts named values first, so the new value lands in rgvarg[0] and the index, if
        // there is one, behind it. Args also takes over the VARIANTs and clears them on return;
        // the caller must not use a string value again.
        Args args(index, {{DISPID_PROPERTYPUT, value}});
        return Call(id, kPut, args);
    }
    // Runs after the test body has returned, when its Args and Result locals are already
    // destroyed. What remains must be the one reference Thing starts with; a higher count is a
    // leak, a lower one a release too many.
    void TearDown() override { EXPECT_EQ(thing.refs, 1u) << "a reference was lost or kept"; }
};

TEST(DispatchTable, TheTestTableIsConsistent) {
    // An empty problem text means Describe accepted the table; the faulty tables further down must
    // fill it.
    EXPECT_EQ(ThingTable().problem, "");
    // A get and a put of one property are two entries: four properties with both make 8, and the
    // 11 other members bring it to 19.
    EXPECT_EQ(ThingTable().members.size(), 19u);
}

// The first name is the member, the following ones are its parameters, answered by their
// zero-based position: "add", "b", "C" gives 10, 1, 2. One unknown name fails the call, yet the
// names that were found keep their ids and only the unknown one gets DISPID_UNKNOWN.
TEST_F(DispatchTest, NamesMatchWithoutRegardToCaseAndNameParameters) {
    struct Case {
        std::vector<std::u16string> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    };
    const Case cases[] = {
        {{u"Value"}, S_OK, {0}},
        {{u"vALUE"}, S_OK, {0}},
        {{u"COUNT"}, S_OK, {1}},
        {{u"add", u"b", u"C"}, S_OK, {10, 1, 2}},
        {{u"Item", u"index"}, S_OK, {3, 0}},
        {{u"LoadFrom"}, S_OK, {17}},  // refused to Invoke, still a declared name
        {{u"Missing"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Valu"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Values"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Add", u"A", u"Z"}, DISP_E_UNKNOWNNAME, {10, 0, DISPID_UNKNOWN}},
    };
    for (const Case& c : cases) {
        // LPOLESTR points to writable text, so the names are copied out of the const table. The
        // copies must stay alive and unchanged while the pointers into them are in use.
        std::vector<std::u16string> copies = c.names;
        std::vector<LPOLESTR> names;
        for (auto& n : copies) names.push_back(n.data());
        // 777 is no id of the table, so an entry the call leaves unwritten shows up in the
        // comparison.
        std::vector<DISPID> ids(names.size(), 777);
        HRESULT hr = disp->GetIDsOfNames(IID_NULL, names.data(), UINT(names.size()), 0, ids.data());
        EXPECT_EQ(hr, c.hr) << "case " << &c - cases;
        EXPECT_EQ(ids, c.ids) << "case " << &c - cases;
    }
}

TEST_F(DispatchTest, DispidZeroIsTheDefaultMember) {
    Args none({});
    Result r;
    ASSERT_EQ(Call(DISPID_VALUE, kGet, none, &r), S_OK);
    EXPECT_EQ(r.v.vt, VT_BSTR);
    EXPECT_EQ(r.Text(), u"hello");
    // Scripts often send method and get together for a property read.
    Result r2;
    ASSERT_EQ(Call(DISPID_VALUE, kCall | kGet, none, &r2), S_OK);
    EXPECT_EQ(r2.Text(), u"hello");
}

TEST_F(DispatchTest, PutTakesTheNamedValueAndIndexInOrder) {
    ASSERT_EQ(PutValue(DISPID_VALUE, Str(u"changed")), S_OK);
    EXPECT_EQ(thing.value, u"changed");

    // The arguments are laid out as {"second", 2}, with only the first one named. put_Item must
    // still receive the index first and the value last.
    ASSERT_EQ(PutValue(3, Str(u"second"), {I4(2)}), S_OK);
    EXPECT_EQ(thing.items[2], u"second");
    Args index({I4(2)});
    Result r;
    ASSERT_EQ(Call(3, kGet, index, &r), S_OK);
    EXPECT_EQ(r.Text(), u"second");

    // A put without the named value still finds it last in call order.
    Args unnamed({I4(1), Str(u"first")});
    // Without a name the layout is the plain reversed one, {"first", 1}, and the last argument in
    // call order becomes the value.
    ASSERT_EQ(Call(3, kPut, unnamed), S_OK);
    EXPECT_EQ(thing.items[1], u"first");
}

TEST_F(DispatchTest, ArgumentsArriveInCallOrder) {
    Args args({I4(1), I4(2), I4(3)});
    Result r;
    ASSERT_EQ(Call(10, kCall, args, &r), S_OK);
    EXPECT_EQ(r.v.vt, VT_I4);
    // Add weighs its arguments by 100, 10 and 1, so 1, 2, 3 must give 123; swapping the first two
    // would give 213.
    EXPECT_EQ(r.v.lVal, 123);
    // B given by name (its position 1), A by position.
    Args named({I4(5)}, {{1, I4(7)}});
    Result r2;
    ASSERT_EQ(Call(10, kCall, named, &r2), S_OK);
    // A is 5 and B is 7, so 5 * 100 + 7 * 10 = 570. The omitted C adds nothing.
    EXPECT_EQ(r2.v.lVal, 570);
}

TEST_F(DispatchTest, ArgumentsAreCoercedToTheDeclaredType) {
    struct Case {
        const char* what;
        VARIANT value;
        DISPID id;
        HRESULT hr;
        LONG count;  // expected Count (id 1) or Flag (id 2)
    };
    // VARIANT_TRUE is -1, which is why a true boolean becomes the long -1 and the long 5 becomes
    // -1 as a flag. Null is refused and not turned into zero.
    Case cases[] = {
        {"text to long", Str(u"42"), 1, S_OK, 42},
        {"text with blanks and sign", Str(u" -7 "), 1, S_OK, -7},
        {"real rounds half to even", R8(2.5), 1, S_OK, 2},
        {"boolean to long", Bool(true), 1, S_OK, -1},
        {"long to boolean", I4(5), 2, S_OK, VARIANT_TRUE},
        {"text to boolean", Str(u"False"), 2, S_OK, VARIANT_FALSE},
        {"not a number", Str(u"abc"), 1, DISP_E_TYPEMISMATCH, 0},
        {"null", Null(), 1, DISP_E_TYPEMISMATCH, 0},
        {"too large", R8(1e12), 1, DISP_E_OVERFLOW, 0},
    };
    for (Case& c : cases) {
        // Both fields are reset because the failing cases expect 0: a refused value must not reach
        // the member.
        thing.count = 0;
        thing.flag = VARIANT_FALSE;
        // PutValue clears the value when it returns, strings included, so a case can be used only
        // once and nothing is freed here.
        HRESULT hr = PutValue(c.id, c.value);
        EXPECT_EQ(hr, c.hr) << c.what;
        if (FAILED(hr)) {
            // The value is the only argument of these puts, so the index reported can only be 0.
            EXPECT_EQ(argErr, 0u) << c.what;
        }
        EXPECT_EQ(c.id == 1 ? thing.count : LONG(thing.flag), c.count) << c.what;
    }
}

// SHORT and VARIANT_BOOL are the same C++ type, so only the VT_I2 in the table tells them apart.
// Taken as a boolean, 300 would arrive as -1 and Half would answer 0, not 150.
TEST_F(DispatchTest, DeclaredShortIsANumberNotABoolean) {
    Args fits({I4(300)});
    Result r;
    ASSERT_EQ(Call(19, kCall, fits, &r), S_OK);
    EXPECT_EQ(r.v.lVal, 150);
    // A SHORT ends at 32767, so 40000 must be refused and not wrapped into a negative number.
    Args tooLarge({I4(40000)});
    EXPECT_EQ(Call(19, kCall, tooLarge), DISP_E_OVERFLOW);
}

TEST_F(DispatchTest, MismatchNamesTheArgumentByItsIndexInRgvarg) {
    // rgvarg holds the last argument first: A (first) is index 1, B is index 0.
    Args badFirst({Str(u"x"), I4(1)});
    EXPECT_EQ(Call(10, kCall, badFirst), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
    Args badSecond({I4(1), Str(u"y")});
    EXPECT_EQ(Call(10, kCall, badSecond), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    // With a named argument in front: the positional A sits at index 1.
    Args badNamedCall({Str(u"z")}, {{1, I4(1)}});
    EXPECT_EQ(Call(10, kCall, badNamedCall), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
}

TEST_F(DispatchTest, OptionalParametersArriveAsParamNotFound) {
    Args two({I4(1), I4(2)});
    Result r;
    ASSERT_EQ(Call(10, kCall, two, &r), S_OK);
    // 1 * 100 + 2 * 10 = 120: the marker is not a VT_I4, so Add counts C as 0.
    EXPECT_EQ(r.v.lVal, 120);
    EXPECT_EQ(thing.lastC.vt, VT_ERROR);
    EXPECT_EQ(thing.lastC.scode, DISP_E_PARAMNOTFOUND);
    // A caller that passes the "missing" marker itself gets the same.
    Args marker({I4(1), I4(2), Missing()});
    ASSERT_EQ(Call(10, kCall, marker), S_OK);
    EXPECT_EQ(thing.lastC.vt, VT_ERROR);
}

// A wrong number of arguments or an unusable member leaves the argument index alone, while a bad
// name reports where it sits in rgvarg. For a parameter named twice that is the second mention,
// index 1.
TEST_F(DispatchTest, CountAndNameErrors) {
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::initializer_list<VARIANT> positional;
        std::initializer_list<std::pair<DISPID, VARIANT>> named;
        HRESULT hr;
        UINT argErr;  // 12345: not set
    };
    // The flags must fit the kind of member: a property answers to get or to get and method
    // together, but not to method alone, and a method does not answer to get alone.
    const Case cases[] = {
        {"too few", 10, kCall, {I4(1)}, {}, DISP_E_BADPARAMCOUNT, 12345},
        {"none for a required one", 12, kCall, {}, {}, DISP_E_BADPARAMCOUNT, 12345},
        {"too many", 10, kCall, {I4(1), I4(2), I4(3), I4(4)}, {}, DISP_E_BADPARAMCOUNT, 12345},
        {"index missing on a put",
         3,
         kPut,
         {},
         {{DISPID_PROPERTYPUT, Str(u"v")}},
         DISP_E_BADPARAMCOUNT,
         12345},
        {"name that is no parameter",
         10,
         kCall,
         {I4(1), I4(2)},
         {{9, I4(3)}},
         DISP_E_PARAMNOTFOUND,
         0},
        {"property-put name on a method",
         10,
         kCall,
         {I4(1), I4(2)},
         {{DISPID_PROPERTYPUT, I4(3)}},
         DISP_E_PARAMNOTFOUND,
         0},
        {"one parameter named twice",
         10,
         kCall,
         {},
         {{0, I4(1)}, {0, I4(2)}},
         DISP_E_PARAMNOTFOUND,
         1},
        {"unknown DISPID", 99, kGet, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
        {"put of a read-only property",
         16,
         kPut,
         {},
         {{DISPID_PROPERTYPUT, I4(1)}},
         DISP_E_MEMBERNOTFOUND,
         12345},
        {"method call of a property alone", 1, kCall, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
        {"get of a method alone", 10, kGet, {I4(1), I4(2)}, {}, DISP_E_MEMBERNOTFOUND, 12345},
        {"member refused to late binding", 17, kCall, {I4(4096)}, {}, DISP_E_MEMBERNOTFOUND, 12345},
    };
    for (const Case& c : cases) {
        // Args takes over the values of the case and clears them at the end of the round, so the
        // table is good for one pass.
        Args args(c.positional, c.named);
        Result r;
        EXPECT_EQ(Call(c.id, c.flags, args, &r), c.hr) << c.what;
        EXPECT_EQ(argErr, c.argErr) << c.what;
        // A refused call must leave the result empty, since a caller may clear or read it without
        // looking at the HRESULT.
        EXPECT_EQ(r.v.vt, VT_EMPTY) << c.what;
    }
    // The table tried to call LoadFrom with 4096. A zero here shows that the refusal came before
    // the member ran.
    EXPECT_EQ(thing.loadedFrom, 0);
    // The refused member is still there for callers in this process.
    EXPECT_EQ(thing.LoadFrom(4096), S_OK);
    EXPECT_EQ(thing.loadedFrom, 4096);
}

TEST_F(DispatchTest, ByReferenceParametersWriteBackToTheCaller) {
    LONG counter = 10;
    // Bump returns the old counter and adds to it in place: 10 comes back as the result and the
    // caller's own variable becomes 15.
    Args direct({Ref(VT_I4, &counter), I4(5)});
    Result r;
    ASSERT_EQ(Call(11, kCall, direct, &r), S_OK);
    EXPECT_EQ(r.v.lVal, 10);
    EXPECT_EQ(counter, 15);

    // A script variable: a VARIANT passed by reference that holds a long.
    VARIANT var = I4(1);
    Args viaVariant({Ref(VT_VARIANT, &var), I4(2)});
    ASSERT_EQ(Call(11, kCall, viaVariant), S_OK);
    EXPECT_EQ(var.vt, VT_I4);
    // 1 + 2 = 3, written into the long inside the VARIANT; the type of the variable stays VT_I4.
    EXPECT_EQ(var.lVal, 3);

    // By value, or by reference to another type: refused, nothing written.
    Args byValue({I4(1), I4(2)});
    EXPECT_EQ(Call(11, kCall, byValue), DISP_E_TYPEMISMATCH);
    // Counter is the first of two arguments, so it is index 1 in the reversed array.
    EXPECT_EQ(argErr, 1u);
    double wrong = 1.0;
    Args otherType({Ref(VT_R8, &wrong), I4(2)});
    EXPECT_EQ(Call(11, kCall, otherType), DISP_E_TYPEMISMATCH);
    // The double must not be converted to a temporary long and back: a reference is taken only
    // when its type matches.
    EXPECT_EQ(wrong, 1.0);
}

TEST_F(DispatchTest, VariantParametersSeeTheValueBehindAReference) {
    LONG n = 77;
    Args args({Ref(VT_I4, &n)});
    Result r;
    ASSERT_EQ(Call(18, kCall, args, &r), S_OK);
    // Echo returns what it was given. A plain VT_I4 without VT_BYREF shows that the member saw the
    // number and not the caller's pointer.
    EXPECT_EQ(r.v.vt, VT_I4);
    EXPECT_EQ(r.v.lVal, 77);
    Args text({Str(u"abc")});
    Result r2;
    ASSERT_EQ(Call(18, kCall, text, &r2), S_OK);
    EXPECT_EQ(r2.Text(), u"abc");
}

// Script arrays arrive by reference: a dynamic one as a VARIANT reference
// holding the array, a fixed-size one as a reference to the array itself.
TEST_F(DispatchTest, ArraysPassedByReference) {
    // Makes an array of two empty VARIANTs with index 0 as the lower bound, as fresh input for the
    // calls below.
    auto vector = [] {
        SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        return psa;
    };
    // Reads element 0. If nothing was written there, or the read fails, v is still empty and the
    // answer is -1, which cannot be taken for the 7 that Fill writes.
    auto first = [](SAFEARRAY* psa) {
        LONG at = 0;
        VARIANT v;
        VariantInit(&v);
        SafeArrayGetElement(psa, &at, &v);
        return v.vt == VT_I4 ? v.lVal : -1;
    };
    // A VARIANT parameter sees the array behind either reference.
    SAFEARRAY* fixed = vector();
    Args viaArray({Ref(VT_ARRAY | VT_VARIANT, &fixed)});
    Result echoed;
    ASSERT_EQ(Call(18, kCall, viaArray, &echoed), S_OK);
    // The result is cleared at the end of the test and the fixed array is destroyed by hand, so
    // the two must be separate arrays.
    EXPECT_EQ(echoed.v.vt, VT_ARRAY | VT_VARIANT);

    // A VARIANT reference parameter writes into the caller's array.
    VARIANT dynamic;
    VariantInit(&dynamic);
    dynamic.vt = VT_ARRAY | VT_VARIANT;
    dynamic.parray = vector();
    Args viaVariant({Ref(VT_VARIANT, &dynamic)});
    // Fill puts 7 into element 0 and then replaces the whole array with a text. That is allowed
    // here because the caller lent the variable itself.
    ASSERT_EQ(Call(20, kCall, viaVariant), S_OK);
    EXPECT_EQ(dynamic.vt, VT_BSTR);  // the callee may replace a variable's value
    // Args does not free what a VT_BYREF argument points to, so the new text belongs to this test.
    VariantClear(&dynamic);

    // The fixed-size array is lent: its elements change, the array stays.
    Args lent({Ref(VT_ARRAY | VT_VARIANT, &fixed)});
    // The same Fill call, but now the caller holds a bare array pointer that could not take a
    // text. The attempt to replace the array must fail while the 7 written before it stays.
    ASSERT_EQ(Call(20, kCall, lent), S_OK);
    ASSERT_NE(fixed, nullptr);
    // A lock left on the array would make SafeArrayDestroy below refuse to free it.
    EXPECT_EQ(fixed->cLocks, 0u);
    EXPECT_EQ(first(fixed), 7);
    SafeArrayDestroy(fixed);
}

TEST_F(DispatchTest, ObjectParametersAreAskedForTheirInterface) {
    Thing other;
    other.value = u"other";
    PlainDispatch plain;
    {
        // The calls sit in a block of their own so that the arguments and results are gone, and
        // their references with them, before the counts are checked below.
        Args asDispatch({Disp(&other)});
        Result r;
        ASSERT_EQ(Call(15, kCall, asDispatch, &r), S_OK);
        EXPECT_EQ(r.Text(), u"other");

        Args asUnknown({Unk(static_cast<ITestThing*>(&other))});
        Result r2;
        ASSERT_EQ(Call(15, kCall, asUnknown, &r2), S_OK);
        EXPECT_EQ(r2.Text(), u"other");

        // A null object is a valid argument: it reaches ValueOf as a null pointer, which answers
        // "(none)".
        Args nothing({Disp(nullptr)});
        Result r3;
        ASSERT_EQ(Call(15, kCall, nothing, &r3), S_OK);
        EXPECT_EQ(r3.Text(), u"(none)");

        Args notAThing({Disp(&plain)});
        // PlainDispatch answers E_NOINTERFACE when asked for ITestThing. The caller must see that
        // as a type mismatch of argument 0, as with a number in place of an object.
        EXPECT_EQ(Call(15, kCall, notAThing), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(argErr, 0u);

        Args notAnObject({I4(3)});
        EXPECT_EQ(Call(15, kCall, notAnObject), DISP_E_TYPEMISMATCH);

        // An IDispatch parameter takes an IUnknown through QueryInterface.
        Args unknownForDispatch({Unk(&plain)});
        ASSERT_EQ(Call(14, kCall, unknownForDispatch), S_OK);
        // Only the address is compared. CountOf keeps no reference, so lastOther must not be
        // called through after the arguments are gone.
        EXPECT_EQ(thing.lastOther, static_cast<IDispatch*>(&plain));
    }
    // Both objects are back at their starting count, so a reference taken for a call was given
    // back, also where the object was refused.
    EXPECT_EQ(other.refs, 1u);
    EXPECT_EQ(plain.refs, 1u);
}

TEST_F(DispatchTest, ResultsCarryTheirDeclaredType) {
    Args none({});
    Result self;
    ASSERT_EQ(Call(16, kGet, none, &self), S_OK);
    // An interface result goes out as VT_DISPATCH, because ITestThing derives from IDispatch.
    ASSERT_EQ(self.v.vt, VT_DISPATCH);
    EXPECT_EQ(self.v.pdispVal, static_cast<IDispatch*>(&thing));
    // One reference is the starting one, the other was added by get_Self and now belongs to the
    // result.
    EXPECT_EQ(thing.refs, 2u);
    // Clearing leaves the VARIANT empty, so the second clear in the destructor of Result does
    // nothing.
    VariantClear(&self);
    EXPECT_EQ(thing.refs, 1u);

    Result stamp;
    ASSERT_EQ(Call(13, kGet, none, &stamp), S_OK);
    // DATE is a double in C++, so the type of the result has to come from the VT_DATE in the
    // table; without it a script would get a plain number.
    EXPECT_EQ(stamp.v.vt, VT_DATE);
    EXPECT_EQ(stamp.v.date, 45000.5);

    thing.flag = VARIANT_TRUE;
    Result flag;
    ASSERT_EQ(Call(2, kGet, none, &flag), S_OK);
    EXPECT_EQ(flag.v.vt, VT_BOOL);
    EXPECT_EQ(flag.v.boolVal, VARIANT_TRUE);

    // No result wanted: the member's result is freed, not leaked.
    ASSERT_EQ(Call(16, kGet, none, nullptr), S_OK);
    ASSERT_EQ(Call(DISPID_VALUE, kGet, none, nullptr), S_OK);
}

TEST_F(DispatchTest, FailuresComeBackAsExceptions) {
    Args code({I4(E_ACCESSDENIED)});
    EXCEPINFO ei{};
    Result r;
    // With an EXCEPINFO to fill, the call reports DISP_E_EXCEPTION and the member's own code moves
    // into scode.
    EXPECT_EQ(Call(12, kCall, code, &r, &ei), DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, E_ACCESSDENIED);
    EXPECT_EQ(BstrToU16(ei.bstrSource), u"ITestThing");
    // The strings in EXCEPINFO belong to the caller. SysFreeString takes null, so a string that
    // was not set needs no check.
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    // Without EXCEPINFO the failure itself.
    Args again({I4(E_ACCESSDENIED)});
    EXPECT_EQ(Call(12, kCall, again), E_ACCESSDENIED);
    // A failing indexed get leaves no result.
    Args bad({I4(9)});
    Result none;
    // Index 9 is outside the four items, so get_Item fails. No EXCEPINFO is passed, and its
    // E_INVALIDARG comes back unchanged.
    EXPECT_EQ(Call(3, kGet, bad, &none), E_INVALIDARG);
    EXPECT_EQ(none.v.vt, VT_EMPTY);
}

// These calls go straight to Invoke, because Args cannot build such input: its counts come from
// the arrays it holds.
TEST_F(DispatchTest, MalformedParametersAreRefused) {
    EXPECT_EQ(disp->Invoke(0, IID_NULL, 0, kGet, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    // Announces two arguments but has no array to read them from.
    DISPPARAMS noArray{nullptr, nullptr, 2, 0};
    EXPECT_EQ(disp->Invoke(10, IID_NULL, 0, kCall, &noArray, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    VARIANT one = I4(1);
    // Named arguments are part of the total, so two named out of one argument is impossible and
    // would lead to a read past the array.
    DISPPARAMS moreNamedThanArgs{&one, nullptr, 1, 2};
    EXPECT_EQ(disp->Invoke(10, IID_NULL, 0, kCall, &moreNamedThanArgs, nullptr, nullptr, nullptr),
              E_INVALIDARG);
}

// ---- the table checks ----

using Builder = InterfaceDesc (*)();

// Has no kInterfaceId of its own, so a table cannot tell which interface to ask an argument for.
// Take exists to bring such a parameter into a table.
struct IUndeclared : IDispatch {};
struct ITakesUndeclared : IDispatch {
    virtual HRESULT Take(IUndeclared* other) noexcept = 0;
};

// Each builder makes one mistake. Describe must name it in problem, and a table with a problem
// must not be used for calls, not even for members that are described correctly.
TEST(DispatchTable, FaultyTablesAreReportedAndNeverRun) {
    struct Case {
        const char* what;
        Builder build;
        // A fragment the problem text has to contain, so that a table is refused for the expected
        // reason and not for another one.
        const char* mentions;
    };
    const Case cases[] = {
        {"put listed before its get",
         [] {
             // get_Value is declared before put_Value, and the entries must follow the order of
             // the virtual table.
             return Describe<ITestThing>(u"ITestThing", IID_ITestThing,
                                         {Put<&ITestThing::put_Value>(u"Value", 0),
                                          Get<&ITestThing::get_Value>(u"Value", 0)});
         },
         "slot"},
        {"a member left out",
         [] {
             // get_Value is in slot 7 and put_Value, left out here, in slot 8; get_Count comes too
             // early.
             return Describe<ITestThing>(u"ITestThing", IID_ITestThing,
                                         {Get<&ITestThing::get_Value>(u"Value", 0),
                                          Get<&ITestThing::get_Count>(u"Count", 1)});
         },
         "slot 8"},
        {"get and put with two DISPIDs",
         [] {
             return Describe<ITestThing>(u"ITestThing", IID_ITestThing,
                                         {Get<&ITestThing::get_Value>(u"Value", 0),
                                          Put<&ITestThing::put_Value>(u"Value", 5)});
         },
         "DISPID"},
        {"two names for one DISPID",
         [] {
             return Describe<ITestThing>(u"ITestThing", IID_ITestThing,
                                         {Get<&ITestThing::get_Value>(u"Value", 0),
                                          Put<&ITestThing::put_Value>(u"Text", 0)});
         },
         "DISPID"},
        {"a parameter without a name",
         [] {
             // Add takes three arguments besides its result, but only two are named.
             return Describe<ITestThing>(u"ITestThing", IID_ITestThing,
                                         {Method<&ITestThing::Add>(u"Add", 10, {u"A", u"B"})});
         },
         "parameter names"},
        {"an optional parameter that is not a VARIANT",
         [] {
             // An omitted argument arrives as a VT_ERROR marker, which a LONG has no room for;
             // only a VARIANT can carry it.
             return Describe<ITestThing>(
                 u"ITestThing", IID_ITestThing,
                 {Method<&ITestThing::Add>(u"Add", 10, {Optional(u"A"), u"B", u"C"})});
         },
         "optional"},
        {"a type the C++ parameter cannot hold",
         [] {
             // A is a LONG in the C++ signature, so declaring it as text contradicts the type the
             // member is called with.
             return Describe<ITestThing>(
                 u"ITestThing", IID_ITestThing,
                 {Method<&ITestThing::Add>(u"Add", 10, {Param(u"A", VT_BSTR), u"B", u"C"})});
         },
         "cannot hold"},
        {"an interface parameter without its interface id",
         [] {
             return Describe<ITakesUndeclared>(
                 u"ITakesUndeclared", IID_ITestThing,
                 {Method<&ITakesUndeclared::Take>(u"Take", 1, {u"Other"})});
         },
         "kInterfaceId"},
        {"a member of another interface",
         [] {
             // get_Value belongs to ITestThing, so its slot means something else in the virtual
             // table of ITakesUndeclared.
             return Describe<ITakesUndeclared>(u"ITakesUndeclared", IID_ITestThing,
                                               {Get<&ITestThing::get_Value>(u"Value", 0)});
         },
         "another interface"},
    };
    for (const Case& c : cases) {
        InterfaceDesc d = c.build();
        EXPECT_NE(d.problem.find(c.mentions), std::string::npos)
            << c.what << ": \"" << d.problem << "\"";
        Thing t;
        Args none({});
        // The object is a Thing even for the tables that describe ITakesUndeclared, so the refusal
        // has to come before a slot is called. E_UNEXPECTED is wanted also where the table has no
        // member 0.
        EXPECT_EQ(InvokeFromTable(d, static_cast<ITestThing*>(&t), 0, kGet, &none, nullptr, nullptr,
                                  nullptr),
                  E_UNEXPECTED)
            << c.what;
    }
}

TEST(DispatchTable, SlotsComeFromTheVirtualTable) {
    const InterfaceDesc& d = ThingTable();
    // Slots 0 to 2 are the methods of IUnknown and 3 to 6 those of IDispatch, so the interface's
    // own members start at 7.
    ASSERT_EQ(d.firstSlot, 7);
    for (size_t i = 0; i < d.members.size(); ++i) EXPECT_EQ(d.members[i].slot, int(7 + i));
}

TEST(DispatchTypeInfo, DescribesTheInterface) {
    // The pointer is borrowed: Thing::GetTypeInfo adds a reference before handing it out, and this
    // test neither adds nor releases one.
    ITypeInfo* ti = TypeInfoFromTable(ThingTable());
    ASSERT_NE(ti, nullptr);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_ITestThing);
    // As in the table, get and put count as separate functions.
    EXPECT_EQ(attr->cFuncs, 19);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    ti->ReleaseTypeAttr(attr);

    // Room for exactly the name of Add and its three parameters. The result is not a parameter to
    // a script and has no name here.
    BSTR names[4] = {};
    UINT count = 0;
    ASSERT_EQ(ti->GetNames(10, names, 4, &count), S_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(BstrToU16(names[0]), u"Add");
    EXPECT_EQ(BstrToU16(names[3]), u"C");
    for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
    EXPECT_EQ(ti->GetNames(99, names, 4, &count), TYPE_E_ELEMENTNOTFOUND);

    BSTR name = nullptr;
    // MEMBERID_NIL asks about the interface itself and not one of its members. The parts that are
    // not wanted may be passed as null.
    ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(BstrToU16(name), u"ITestThing");
    SysFreeString(name);
}

}  // namespace
