toggleOrvantaOptions|chaseLuckyNumberInput.value = "";
toggleSquaresOptions();
toggleOrvantaOptions();
function toggleOrvantaOptions() {
    if (x) { y(); }
    else {
    }
}
chaseLuckyNumberInput.value = "";
}
last {
