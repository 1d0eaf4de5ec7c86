"""The Zellmar V2 strategy: a live session on the host's table and offline analysis."""

import datetime as _datetime
import json as json
import os as os
import random as random
import time as time
from types import ModuleType
from typing import Any

Velotto: ModuleType
Live_Graph: ModuleType
datetime: type[_datetime.datetime]

def read_data_from_file(file_path: Any) -> Any: ...
def process_data(data: Any) -> Any: ...
def scan_n_numbers(
    casino: Any,
    table: Any,
    currency: Any,
    balance: Any,
    initial_balance: Any,
    version: Any,
    scan_times: Any,
    just_start: Any,
) -> None: ...
def Zellmar_V2_Strategy(
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    number: Any,
    to_addr: Any,
    version: Any,
    liveStats: Any,
) -> None: ...
def Zellmar_V2_Simulator(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> str: ...
def Zellmar_V2_Percentage(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, username: Any, quiet: Any
) -> float: ...
def Zellmar_V2_Optimal_Base_Unit(
    casino: Any, table: Any, currency: Any, initial_balance: Any, goal: Any, max_loss: Any, username: Any
) -> tuple[Any, Any]: ...
