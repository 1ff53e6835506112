If a Then b = 1 Else c = 2
While x : Wend
y = (((1 + 2) * 3) ^ 4) \ 5 & "q""uoted"
z = Eval("1 = 1")
