Option Explicit
Dim a(3), b
Const c = "text", d = -1.5E3
Class K
  Private f
  Public Default Property Get V()
    V = f
  End Property
  Sub Class_Terminate : Erase a : End Sub
End Class
Function F(ByRef x, ByVal y)
  Select Case x
    Case 1, 2 To 3, Is > 4: F = y & #1/2/2003#
    Case Else: F = &HFF Mod 3
  End Select
End Function
For Each v In a : If IsEmpty(v) Then Exit For
Next
Do While b < 3 : b = b + 1 : Loop
With New K : x = .V : End With
On Error Resume Next
ReDim Preserve a(5)
Execute "Sub G : End Sub"
Set r = New RegExp : r.Pattern = "^(a|b)*$"
